/*
 * Writes the text of a C++ source file that rebuilds a ConfigData and two icon images as literal
 * values. Small formatters each turn one value into the text of a C++ expression, and larger ones
 * nest them, so window settings, permissions and JSON trees are built from strings, numbers, flags
 * and optionals. emit_source lays out the preamble of includes and helpers, then the pixel
 * constants, then one function per entry from functions(). Each function either returns one
 * expression or holds a full body of statements.
 */
#include "emit.h"

#include <fmt/format.h>

namespace orvantine::gen {

namespace {

using json = nlohmann::json;

// A C++ string literal of the bytes; everything outside printable ASCII as an octal escape.
std::string str(std::string_view text) {
    // A quote or backslash gets a leading backslash, and control bytes and every byte from 0x7f up
    // become a three-digit octal escape, so `a"b` plus a newline becomes "a\"b\012". Octal escapes
    // stop at three digits, so a digit right after one is not read as part of it.
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += fmt::format("\\{:03o}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string view(std::string_view text) {
    // The explicit length keeps the bytes after an embedded NUL, written as \000, which a view
    // built from the pointer alone would cut off.
    return fmt::format("std::string_view({}, {})", str(text), text.size());
}

std::string flag(bool b) { return b ? "true" : "false"; }

std::string number(double d) {
    // fmt's default gives the shortest text that reads back as the same double, e.g. 1280 gives
    // "1280"; adding ".0" makes that "1280.0" so it stays a floating literal, while "0.5" and
    // "1e+20" already are.
    auto text = fmt::format("{}", d);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

template <class T, class F>
std::string opt(const std::optional<T>& value, F emit) {
    // emit runs only on a present value; an absent one is written as std::nullopt.
    return value ? emit(*value) : std::string("std::nullopt");
}

template <std::size_t N>
std::string bytes(const std::array<std::uint8_t, N>& a) {
    // Doubled braces in the format print one brace, so N = 4 with bytes 1, 2, 3, 4 gives
    // "std::array<std::uint8_t, 4>{1, 2, 3, 4}".
    std::string out = fmt::format("std::array<std::uint8_t, {}>{{", N);
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + std::to_string(a[i]);
    return out + "}";
}

std::string texts(const std::vector<std::string>& list) {
    std::string out = "std::vector<std::string>{";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + str(list[i]);
    return out + "}";
}

std::string window_url(const fw::WindowUrl& url) {
    // Any kind other than External or CustomProtocol is written as AppRelative.
    const char* kind = url.kind == fw::WindowUrl::Kind::External         ? "External"
                       : url.kind == fw::WindowUrl::Kind::CustomProtocol ? "CustomProtocol"
                                                                         : "AppRelative";
    return fmt::format("fw::WindowUrl{{fw::WindowUrl::Kind::{}, {}}}", kind, str(url.text));
}

std::string prevent_overflow(const fw::PreventOverflow& p) {
    // The variant holds either a plain flag or a margin whose width and height are each written as
    // a double.
    if (const bool* b = std::get_if<bool>(&p))
        return fmt::format("fw::PreventOverflow{{{}}}", flag(*b));
    const auto& m = std::get<fw::OverflowMargin>(p);
    return fmt::format("fw::PreventOverflow{{fw::OverflowMargin{{{}, {}}}}}", number(m.width),
                       number(m.height));
}

std::string theme(fw::Theme t) {
    return t == fw::Theme::Dark ? "fw::Theme::Dark" : "fw::Theme::Light";
}

std::string title_bar_style(fw::TitleBarStyle s) {
    // Visible breaks out to the shared return below, which also covers any value not listed.
    switch (s) {
        case fw::TitleBarStyle::Transparent:
            return "fw::TitleBarStyle::Transparent";
        case fw::TitleBarStyle::Overlay:
            return "fw::TitleBarStyle::Overlay";
        case fw::TitleBarStyle::Visible:
            break;
    }
    return "fw::TitleBarStyle::Visible";
}

std::string throttling(fw::BackgroundThrottling t) {
    // Same shape as title_bar_style: Throttle and any unlisted value reach the final return.
    switch (t) {
        case fw::BackgroundThrottling::Disabled:
            return "fw::BackgroundThrottling::Disabled";
        case fw::BackgroundThrottling::Suspend:
            return "fw::BackgroundThrottling::Suspend";
        case fw::BackgroundThrottling::Throttle:
            break;
    }
    return "fw::BackgroundThrottling::Throttle";
}

std::string scroll_bar_style(fw::ScrollBarStyle s) {
    return s == fw::ScrollBarStyle::FluentOverlay ? "fw::ScrollBarStyle::FluentOverlay"
                                                  : "fw::ScrollBarStyle::Default";
}

std::string position(const fw::LogicalPosition& p) {
    return fmt::format("fw::LogicalPosition{{{}, {}}}", number(p.x), number(p.y));
}

std::string effects(const fw::WindowEffects& e) {
    // Absent state, radius and color each become std::nullopt; a present color is four bytes.
    return fmt::format("fw::WindowEffects{{{}, {}, {}, {}}}", texts(e.effects), opt(e.state, str),
                       opt(e.radius, number), opt(e.color, bytes<4>));
}

// Every member in declared order, so the record carries each key with its value.
std::string window(const fw::WindowSettings& w) {
    // C++ designated initializers must follow the members' declared order, so reordering these
    // calls makes the generated code fail to compile, and a member left out takes its default
    // there. Each line reads like `.label = "main",`, with a trailing comma.
    std::string o = "fw::WindowSettings{\n";
    auto add = [&](const char* member, const std::string& value) {
        o += fmt::format("        .{} = {},\n", member, value);
    };
    add("label", str(w.label));
    add("create", flag(w.create));
    add("url", window_url(w.url));
    add("user_agent", opt(w.user_agent, str));
    add("drag_drop_enabled", flag(w.drag_drop_enabled));
    add("center", flag(w.center));
    add("x", opt(w.x, number));
    add("y", opt(w.y, number));
    add("width", number(w.width));
    add("height", number(w.height));
    add("min_width", opt(w.min_width, number));
    add("min_height", opt(w.min_height, number));
    add("max_width", opt(w.max_width, number));
    add("max_height", opt(w.max_height, number));
    add("prevent_overflow", opt(w.prevent_overflow, prevent_overflow));
    add("resizable", flag(w.resizable));
    add("maximizable", flag(w.maximizable));
    add("minimizable", flag(w.minimizable));
    add("closable", flag(w.closable));
    add("title", str(w.title));
    add("fullscreen", flag(w.fullscreen));
    add("focus", flag(w.focus));
    add("focusable", flag(w.focusable));
    add("transparent", flag(w.transparent));
    add("maximized", flag(w.maximized));
    add("visible", flag(w.visible));
    add("decorations", flag(w.decorations));
    add("always_on_bottom", flag(w.always_on_bottom));
    add("always_on_top", flag(w.always_on_top));
    add("visible_on_all_workspaces", flag(w.visible_on_all_workspaces));
    add("content_protected", flag(w.content_protected));
    add("skip_taskbar", flag(w.skip_taskbar));
    add("window_classname", opt(w.window_classname, str));
    add("theme", opt(w.theme, theme));
    add("title_bar_style", title_bar_style(w.title_bar_style));
    add("traffic_light_position", opt(w.traffic_light_position, position));
    add("hidden_title", flag(w.hidden_title));
    add("accept_first_mouse", flag(w.accept_first_mouse));
    add("tabbing_identifier", opt(w.tabbing_identifier, str));
    add("additional_browser_args", opt(w.additional_browser_args, str));
    add("shadow", flag(w.shadow));
    add("window_effects", opt(w.window_effects, effects));
    add("incognito", flag(w.incognito));
    add("parent", opt(w.parent, str));
    add("proxy_url", opt(w.proxy_url, str));
    add("zoom_hotkeys_enabled", flag(w.zoom_hotkeys_enabled));
    add("browser_extensions_enabled", flag(w.browser_extensions_enabled));
    add("use_https_scheme", flag(w.use_https_scheme));
    add("devtools", opt(w.devtools, flag));
    add("background_color", opt(w.background_color, bytes<4>));
    add("background_throttling", opt(w.background_throttling, throttling));
    add("javascript_disabled", flag(w.javascript_disabled));
    add("allow_link_preview", flag(w.allow_link_preview));
    add("disable_input_accessory_view", flag(w.disable_input_accessory_view));
    add("data_directory", opt(w.data_directory, str));
    add("data_store_identifier", opt(w.data_store_identifier, bytes<16>));
    add("scroll_bar_style", scroll_bar_style(w.scroll_bar_style));
    return o + "    }";
}

std::string tray(const fw::TrayIconSettings& t) {
    return fmt::format(
        "fw::TrayIconSettings{{\n        .icon_path = {},\n        .id = {},\n        .title = "
        "{},\n"
        "        .tooltip = {},\n        .icon_as_template = {},\n        .menu_on_left_click = "
        "{},\n"
        "        .show_menu_on_left_click = {},\n    }}",
        str(t.icon_path), opt(t.id, str), opt(t.title, str), opt(t.tooltip, str),
        flag(t.icon_as_template), flag(t.menu_on_left_click), flag(t.show_menu_on_left_click));
}

// Returns an expression that rebuilds the same JSON kind: integers keep signed or unsigned through
// std::int64_t{...} or std::uint64_t{...}, floats go through number() so 3.0 stays a float, and
// strings go through view() so embedded NULs are kept.
std::string json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "json(nullptr)";
        case json::value_t::boolean:
            return fmt::format("json({})", flag(v.get<bool>()));
        case json::value_t::number_integer:
            return fmt::format("json(std::int64_t{{{}}})", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("json(std::uint64_t{{{}}})", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("json({})", number(v.get<double>()));
        case json::value_t::string:
            return fmt::format("json(std::string({}))", view(v.get<std::string>()));
        case json::value_t::array: {
            // Arrays and objects use the preamble's array_of and object_of, which build by
            // push_back and key assignment. That way a list of two-element lists whose first items
            // are strings is not taken for an object, as a braced json initializer would take it.
            std::string out = "array_of({";
            bool first = true;
            for (const auto& item : v) {
                out += (first ? "" : ", ") + json_value(item);
                first = false;
            }
            return out + "})";
        }
        case json::value_t::object: {
            std::string out = "object_of({";
            bool first = true;
            for (const auto& [k, item] : v.items()) {
                // Each member is a braced {key, value} pair for object_of; the key is plain text,
                // so it goes through str.
                out += fmt::format("{}{{{}, {}}}", first ? "" : ", ", str(k), json_value(item));
                first = false;
            }
            return out + "})";
        }
        // Any other kind, such as binary or discarded, is written as null.
        default:
            break;
    }
    return "json(nullptr)";
}

std::string json_list(const std::vector<json>& values) {
    std::string out = "std::vector<json>{";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + json_value(values[i]);
    return out + "}";
}

std::string platforms(const std::vector<fw::Platform>& list) {
    std::string out = "std::vector<fw::Platform>{";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Linux is the starting name and its case only breaks, so it also covers any value not
        // listed.
        const char* name = "Linux";
        switch (list[i]) {
            case fw::Platform::Linux:
                break;
            case fw::Platform::MacOs:
                name = "MacOs";
                break;
            case fw::Platform::Windows:
                name = "Windows";
                break;
            case fw::Platform::Android:
                name = "Android";
                break;
            case fw::Platform::Ios:
                name = "Ios";
                break;
        }
        out += fmt::format("{}fw::Platform::{}", i ? ", " : "", name);
    }
    return out + "}";
}

std::string unsigned_number(std::uint64_t n) { return fmt::format("std::uint64_t{{{}}}", n); }

// Written by position: identifier, description, then the member list.
std::string permission_set(const fw::PermissionSet& set) {
    return fmt::format("fw::PermissionSet{{{}, {}, {}}}", str(set.identifier), str(set.description),
                       texts(set.members));
}

// Every member in declared order; empty lists and absent values written short.
std::string permission(const fw::Permission& p) {
    // An empty list is written as {} instead of an empty vector expression; both branches yield
    // std::string.
    auto list = [](const std::vector<std::string>& l) { return l.empty() ? "{}" : texts(l); };
    return fmt::format(
        "fw::Permission{{.identifier = {}, .allowed_commands = {}, .denied_commands = {}, "
        ".description = {}, .scope_allow = {}, .scope_deny = {}, .platforms = {}, .version = {}}}",
        str(p.identifier), list(p.allowed_commands), list(p.denied_commands),
        opt(p.description, str), opt(p.scope_allow, json_list), opt(p.scope_deny, json_list),
        opt(p.platforms, platforms), opt(p.version, unsigned_number));
}

std::string catalogue(const fw::PermissionCatalog& c) {
    // The result is a function body: a local catalogue filled module by module and then returned.
    std::string out = "    fw::PermissionCatalog catalogue;\n";
    for (const auto& [name, m] : c) {
        // Each module gets its own braced block, so `m` can be declared again for the next one;
        // for a module "fs" the block opens with `auto& m = catalogue["fs"];`.
        out += fmt::format("    {{\n        auto& m = catalogue[{}];\n", str(name));
        if (m.default_set)
            out += "        m.default_set = " + permission_set(*m.default_set) + ";\n";
        for (const auto& [id, p] : m.permissions) {
            out += fmt::format("        m.permissions.emplace({}, {});\n", str(id), permission(p));
        }
        for (const auto& [id, set] : m.permission_sets) {
            out += fmt::format("        m.permission_sets.emplace({}, {});\n", str(id),
                               permission_set(set));
        }
        if (m.scope_schema)
            out += "        m.scope_schema = " + json_value(*m.scope_schema) + ";\n";
        out += "    }\n";
    }
    return out + "    return catalogue;\n";
}

std::string pattern_texts(const std::vector<fw::GlobPattern>& list) {
    std::string out = "{";
    // Patterns are written as their source text and compiled again by the generated code's
    // `compiled` helper.
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + str(list[i].text());
    return out + "}";
}

// One add_grant call per grant, keys in table order, each grant's patterns given as text.
std::string grant_table(const fw::CommandGrantTable& table) {
    std::string out = "    fw::CommandGrantTable table;\n";
    for (const auto& [key, grants] : table) {
        for (const auto& g : grants) {
            // A remote origin is written as the text of its URL pattern, and a local one as
            // std::nullopt, which add_grant turns back into LocalOrigin.
            const auto* remote = std::get_if<fw::RemoteOrigin>(&g.origin);
            // Grants under one key are written in table order, and add_grant appends each to that
            // key's list, so the order is rebuilt.
            out += fmt::format("    add_grant(table, {}, {}, {}, {}, {});\n", str(key),
                               opt(g.scope_id, unsigned_number), pattern_texts(g.window_patterns),
                               pattern_texts(g.webview_patterns),
                               remote ? str(remote->url.text()) : std::string("std::nullopt"));
        }
    }
    return out + "    return table;\n";
}

std::string command_scope(const fw::CommandScope& scope) {
    std::string out = "fw::CommandScope{";
    for (const auto& [id, entry] : scope) {
        // Each entry ends with a comma, which a braced initializer list accepts after its last
        // element.
        out += fmt::format("\n        {{{}, fw::ScopeEntry{{{}, {}}}}},", unsigned_number(id),
                           json_list(entry.allow), json_list(entry.deny));
    }
    return out + "\n    }";
}

std::string pixels(const char* name, const Image& image) {
    // The array's length is the byte count of `rgba`, so it matches whatever image was given.
    std::string out =
        fmt::format("constexpr std::array<std::uint8_t, {}> {} = {{", image.rgba.size(), name);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        // Sixteen bytes per line; {:#04x} pads to four characters including the prefix, so 5
        // prints as 0x05 and 255 as 0xff.
        if (i % 16 == 0) out += "\n    ";
        out += fmt::format("{:#04x}, ", image.rgba[i]);
    }
    return out + "\n};\n";
}

// Wraps an expression in one return statement; function_body below takes statements that do their
// own return, as catalogue() and grant_table() write them.
std::string function(const char* signature, const std::string& value) {
    return fmt::format("{} {{\n    return {};\n}}\n\n", signature, value);
}

std::string function_body(const char* signature, const std::string& statements) {
    return fmt::format("{} {{\n{}}}\n\n", signature, statements);
}

// What the source starts with: its includes and the helpers the generated functions call.
constexpr std::string_view kPreamble =
    "// Written by the configuration generator from config/*.json and the icons; edit those.\n"
    "#include <array>\n#include <cstdint>\n#include <initializer_list>\n\n"
    "#include \"config_data.h\"\n#include \"framework/fatal.h\"\n\n"
    "namespace orvantine::config_data {\n\nnamespace {\n\nusing json = nlohmann::json;\n\n"
    "json object_of(std::vector<std::pair<std::string, json>> members) {\n"
    "    json out = json::object();\n"
    "    for (auto& [key, value] : members) out[key] = std::move(value);\n"
    "    return out;\n}\n\n"
    "json array_of(std::vector<json> items) {\n"
    "    json out = json::array();\n"
    "    for (auto& item : items) out.push_back(std::move(item));\n"
    "    return out;\n}\n\n"
    "// Compiled at every start; the texts were compiled once already when they were "
    "generated.\n"
    "std::vector<fw::GlobPattern> compiled(std::initializer_list<std::string_view> texts) {\n"
    "    std::vector<fw::GlobPattern> out;\n"
    "    for (auto text : texts) {\n"
    "        auto pattern = fw::GlobPattern::compile(text);\n"
    "        if (!pattern)\n"
    "            fw::fatal_stop(\"unexpected error value while compiling the pattern \\\"\" +\n"
    "                           std::string(text) + \"\\\": \" + pattern.error().text());\n"
    "        out.push_back(std::move(*pattern));\n"
    "    }\n"
    "    return out;\n}\n\n"
    "// A grant for a local page when `remote_url` is absent.\n"
    "void add_grant(fw::CommandGrantTable& table, std::string_view key,\n"
    "               std::optional<std::uint64_t> scope_id,\n"
    "               std::initializer_list<std::string_view> windows,\n"
    "               std::initializer_list<std::string_view> webviews,\n"
    "               std::optional<std::string_view> remote_url) {\n"
    "    fw::CommandOrigin origin = fw::LocalOrigin{};\n"
    "    if (remote_url) origin = fw::RemoteOrigin{compiled({*remote_url}).front()};\n"
    "    auto it = table.find(key);\n"
    "    if (it == table.end()) it = table.emplace(std::string(key), "
    "std::vector<fw::CommandGrant>{}).first;\n"
    "    it->second.push_back(fw::CommandGrant{scope_id, compiled(windows), "
    "compiled(webviews),\n"
    "                                          std::move(origin)});\n"
    "}\n\n";

// The icons' pixels, as constants of the file.
std::string icon_constants(const Image& window_icon, const Image& tray_image) {
    // Both arrays are written inside the generated anonymous namespace, before the functions that
    // name them.
    return pixels("kWindowIconPixels", window_icon) + "\n" + pixels("kTrayImagePixels", tray_image);
}

// One generated function: its signature, and either the value it returns or its whole body.
struct Emitted {
    const char* signature;
    std::string code;
    // When true, `code` is a whole body written by function_body; otherwise it is the expression
    // to return.
    bool is_body = false;
};

// The functions of config_data.h, in the header's order.
std::vector<Emitted> functions(const ConfigData& d, const Image& window_icon,
                               const Image& tray_image) {
    const auto& id = d.identity;
    std::string windows = "std::vector<fw::WindowSettings>{";
    // Each window is followed by a comma, and the closing brace goes on its own line.
    for (const auto& w : d.windows) windows += "\n    " + window(w) + ",";
    std::string plugins = "std::vector<std::pair<std::string, json>>{";
    // Plug-ins keep the order of d.plugins, which read_plugins fills in a fixed order.
    for (const auto& [name, value] : d.plugins) {
        plugins += fmt::format("\n        {{{}, {}}},", str(name), json_value(value));
    }
    // Only the catalogue and the two grant tables set is_body; every other entry is a single
    // expression for `return`. The icon functions name the pixel constants from icon_constants and
    // take their width and height from the images.
    return {
        {"std::optional<std::string_view> product_name()", opt(id.product_name, view)},
        {"std::string_view version()", view(id.version)},
        {"std::string_view identifier()", view(id.identifier)},
        {"std::string_view package_name()", view(id.package_name)},
        {"std::string_view authors()", view(id.authors)},
        {"std::string_view description()", view(id.description)},
        {"std::vector<fw::WindowSettings> windows()", windows + "\n    }"},
        {"fw::SecurityPolicy security()",
         fmt::format("fw::SecurityPolicy{{{}}}", opt(d.security.content_security_policy, str))},
        {"std::optional<fw::TrayIconSettings> tray_entry()", opt(d.tray_entry, tray)},
        {"bool with_global_api()", flag(d.with_global_api)},
        {"bool mac_os_private_api()", flag(d.mac_os_private_api)},
        {"bool freeze_prototype()", flag(d.freeze_prototype)},
        {"std::optional<std::string_view> frontend_location()", opt(d.frontend_location, view)},
        {"std::optional<std::string_view> dev_server_location()", opt(d.dev_server_location, view)},
        {"fw::PackagingSettings packaging()",
         fmt::format("fw::PackagingSettings{{{}, {}}}", texts(d.packaging.icon_files),
                     texts(d.packaging.external_bin))},
        {"std::vector<std::pair<std::string, nlohmann::json>> plugin_entries()",
         plugins + "\n    }"},
        {"fw::RgbaIcon default_window_icon()",
         fmt::format("fw::RgbaIcon{{{}, {}, kWindowIconPixels}}", window_icon.width,
                     window_icon.height)},
        {"fw::RgbaIcon tray_image()", fmt::format("fw::RgbaIcon{{{}, {}, kTrayImagePixels}}",
                                                  tray_image.width, tray_image.height)},
        {"fw::PermissionCatalog permission_catalog()", catalogue(d.catalogue), true},
        {"fw::CommandGrantTable command_grants()", grant_table(d.granted_commands), true},
        {"fw::CommandGrantTable command_refusals()", grant_table(d.refused_commands), true},
        {"fw::CommandScope command_scope()", command_scope(d.command_scope)},
    };
}

}  // namespace

std::string emit_source(const ConfigData& d, const Image& window_icon, const Image& tray_image) {
    // The preamble opens both namespaces; the pixel constants go in the anonymous one, which
    // closes before the functions, so the functions have external linkage in
    // orvantine::config_data.
    std::string o(kPreamble);
    o += icon_constants(window_icon, tray_image);
    o += "\n}  // namespace\n\n";
    for (const auto& f : functions(d, window_icon, tray_image)) {
        o += f.is_body ? function_body(f.signature, f.code) : function(f.signature, f.code);
    }
    return o + "}  // namespace orvantine::config_data\n";
}

}  // namespace orvantine::gen
