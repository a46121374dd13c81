/*
 * Reads a JSON object of window settings into a WindowSettings record by matching each member
 * against a table of keys. Each key carries one or more accepted spellings and a setter, built
 * with record::set or record::set_optional from a per-type reader. read_window_settings takes the
 * object's members one at a time. It finds the key whose names include the member name, refuses
 * unknown names and any key given twice under any of its spellings, and lets the setter read and
 * store the value. The small readers turn nested values into framework types and prefix their
 * errors with the failing field's name. window_setting_names exposes the same table's names in
 * table order.
 */
#include <algorithm>
#include <cctype>
#include <functional>

#include "framework/config_readers.h"
#include "framework/value_readers.h"

namespace fw {

namespace {

using json = nlohmann::json;
using W = WindowSettings;
using Key = record::Key<W>;
using record::set;
using record::set_optional;
using namespace readers;

// Each byte goes through unsigned char so bytes above 127 stay valid input for std::tolower. This
// lets theme and title bar style match in any case, e.g. "DARK" becomes "dark".
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A record of named members: refuses members outside `allowed`.
Result<void> check_members(const json& v, std::initializer_list<std::string_view> allowed) {
    // Non-objects fail before the scan. An empty object passes, so required members are checked
    // separately by member().
    if (!v.is_object()) return expected("an object", v);
    for (const auto& [name, _] : v.items()) {
        // The first name not in `allowed` ends the check, and the error names only that one
        // member.
        if (std::ranges::find(allowed, name) == allowed.end()) {
            return fail("unknown field \"" + name + "\"");
        }
    }
    return {};
}

// Looks up a required member and runs `read` on it. A missing member fails with "missing field". A
// reader failure is returned with the member name prefixed, e.g. "\"width\": " followed by the
// reader's text. T must be given explicitly because it cannot be deduced from F.
template <class T, class F>
Result<T> member(const json& record, const char* name, F read) {
    auto it = record.find(name);
    if (it == record.end()) return fail(std::string("missing field \"") + name + "\"");
    auto r = read(*it);
    if (!r) return fail(std::string("\"") + name + "\": " + r.error().text());
    return *r;
}

Result<std::array<std::uint8_t, 16>> as_store_identifier(const json& v) {
    // Needs exactly 16 entries, each accepted by as_byte. The first bad entry's error is returned
    // unchanged, without its index.
    if (!v.is_array() || v.size() != 16) return fail("expected an array of 16 bytes");
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        auto b = as_byte(v[i]);
        if (!b) return std::unexpected(b.error());
        out[i] = *b;
    }
    return out;
}

// The value must be text; turning it into a WindowUrl is left to read_window_url, whose result is
// returned as it is.
Result<WindowUrl> as_window_url(const json& v) {
    auto text = as_text(v);
    if (!text) return std::unexpected(text.error());
    return read_window_url(*text);
}

// parse_url only validates here: the original text is what gets stored, not the parsed form.
Result<std::string> as_url(const json& v) {
    auto text = as_text(v);
    if (!text) return std::unexpected(text.error());
    if (auto parsed = parse_url(*text); !parsed) return std::unexpected(parsed.error());
    return *text;
}

Result<PreventOverflow> as_prevent_overflow(const json& v) {
    // A boolean maps straight to PreventOverflow(bool). The object form becomes a margin and needs
    // both "width" and "height", with no other members.
    if (v.is_boolean()) return PreventOverflow(v.get<bool>());
    if (!v.is_object()) return expected("a boolean or an object with \"width\" and \"height\"", v);
    if (auto r = check_members(v, {"width", "height"}); !r) return std::unexpected(r.error());
    auto w = member<double>(v, "width", as_number);
    if (!w) return std::unexpected(w.error());
    auto h = member<double>(v, "height", as_number);
    if (!h) return std::unexpected(h.error());
    return PreventOverflow(OverflowMargin{*w, *h});
}

// Both "x" and "y" are required and no other members are allowed; check_members also rejects a
// non-object.
Result<LogicalPosition> as_position(const json& v) {
    if (auto r = check_members(v, {"x", "y"}); !r) return std::unexpected(r.error());
    auto x = member<double>(v, "x", as_number);
    if (!x) return std::unexpected(x.error());
    auto y = member<double>(v, "y", as_number);
    if (!y) return std::unexpected(y.error());
    return LogicalPosition{*x, *y};
}

Result<WindowEffects> as_effects(const json& v) {
    // All four members are optional; any that is absent keeps its WindowEffects default.
    if (auto r = check_members(v, {"effects", "state", "radius", "color"}); !r) {
        return std::unexpected(r.error());
    }
    WindowEffects out;
    if (auto it = v.find("effects"); it != v.end()) {
        // "effects" must be an array whose elements are all text. The first non-text element fails
        // the whole read. Unlike the three members below, a null here is an error, not an absence.
        if (!it->is_array()) return fail("\"effects\": expected an array of strings");
        for (const auto& e : *it) {
            auto t = as_text(e);
            if (!t) return fail("\"effects\": " + t.error().text());
            out.effects.push_back(*t);
        }
    }
    // For "state", "radius" and "color", a null counts the same as a missing member and leaves the
    // default in place.
    if (auto it = v.find("state"); it != v.end() && !it->is_null()) {
        auto t = as_text(*it);
        if (!t) return fail("\"state\": " + t.error().text());
        out.state = *t;
    }
    if (auto it = v.find("radius"); it != v.end() && !it->is_null()) {
        auto n = as_number(*it);
        if (!n) return fail("\"radius\": " + n.error().text());
        out.radius = *n;
    }
    if (auto it = v.find("color"); it != v.end() && !it->is_null()) {
        auto c = as_colour(*it);
        if (!c) return fail("\"color\": " + c.error().text());
        out.color = *c;
    }
    return out;
}

Result<Theme> as_theme(const json& v) {
    auto text = as_text(v);
    if (!text) return std::unexpected(text.error());
    // Anything other than "dark" in any case, unknown words included, yields Light instead of an
    // error.
    return lower(*text) == "dark" ? Theme::Dark : Theme::Light;
}

Result<TitleBarStyle> as_title_bar_style(const json& v) {
    auto text = as_text(v);
    if (!text) return std::unexpected(text.error());
    auto l = lower(*text);
    // Same lenient matching as the theme: any unrecognised text becomes Visible.
    if (l == "transparent") return TitleBarStyle::Transparent;
    if (l == "overlay") return TitleBarStyle::Overlay;
    return TitleBarStyle::Visible;
}

Result<BackgroundThrottling> as_throttling(const json& v) {
    auto text = as_text(v);
    if (!text) return std::unexpected(text.error());
    // Unlike theme and title bar style, matching is case-sensitive and unknown text fails with the
    // list of accepted variants.
    if (*text == "disabled") return BackgroundThrottling::Disabled;
    if (*text == "suspend") return BackgroundThrottling::Suspend;
    if (*text == "throttle") return BackgroundThrottling::Throttle;
    return fail("unknown variant \"" + *text +
                "\", expected \"disabled\", \"suspend\" or \"throttle\"");
}

Result<ScrollBarStyle> as_scroll_bar_style(const json& v) {
    auto text = as_text(v);
    if (!text) return std::unexpected(text.error());
    // Strict and case-sensitive, so "FluentOverlay" with a capital F fails.
    if (*text == "default") return ScrollBarStyle::Default;
    if (*text == "fluentOverlay") return ScrollBarStyle::FluentOverlay;
    return fail("unknown variant \"" + *text + "\", expected \"default\" or \"fluentOverlay\"");
}

// The keys in their declared order, each with its other accepted names.
const std::vector<Key>& keys() {
    // The table is built once, on first call, as a function-local static, which C++ initialises
    // thread-safely. set entries write plain fields and set_optional entries write optional ones.
    // A setting absent from the object leaves its field at the WindowSettings default. A key's
    // position here is also its slot in read_window_settings' duplicate check and its place in
    // window_setting_names.
    static const std::vector<Key> table = {
        {{"label"}, set(&W::label, as_text)},
        {{"create"}, set(&W::create, as_flag)},
        {{"url"}, set(&W::url, as_window_url)},
        {{"userAgent", "user-agent"}, set_optional(&W::user_agent, as_text)},
        {{"dragDropEnabled", "drag-drop-enabled"}, set(&W::drag_drop_enabled, as_flag)},
        {{"center"}, set(&W::center, as_flag)},
        {{"x"}, set_optional(&W::x, as_number)},
        {{"y"}, set_optional(&W::y, as_number)},
        {{"width"}, set(&W::width, as_number)},
        {{"height"}, set(&W::height, as_number)},
        {{"minWidth", "min-width"}, set_optional(&W::min_width, as_number)},
        {{"minHeight", "min-height"}, set_optional(&W::min_height, as_number)},
        {{"maxWidth", "max-width"}, set_optional(&W::max_width, as_number)},
        {{"maxHeight", "max-height"}, set_optional(&W::max_height, as_number)},
        {{"preventOverflow", "prevent-overflow"},
         set_optional(&W::prevent_overflow, as_prevent_overflow)},
        {{"resizable"}, set(&W::resizable, as_flag)},
        {{"maximizable"}, set(&W::maximizable, as_flag)},
        {{"minimizable"}, set(&W::minimizable, as_flag)},
        {{"closable"}, set(&W::closable, as_flag)},
        {{"title"}, set(&W::title, as_text)},
        {{"fullscreen"}, set(&W::fullscreen, as_flag)},
        {{"focus"}, set(&W::focus, as_flag)},
        {{"focusable"}, set(&W::focusable, as_flag)},
        {{"transparent"}, set(&W::transparent, as_flag)},
        {{"maximized"}, set(&W::maximized, as_flag)},
        {{"visible"}, set(&W::visible, as_flag)},
        {{"decorations"}, set(&W::decorations, as_flag)},
        {{"alwaysOnBottom", "always-on-bottom"}, set(&W::always_on_bottom, as_flag)},
        {{"alwaysOnTop", "always-on-top"}, set(&W::always_on_top, as_flag)},
        {{"visibleOnAllWorkspaces", "visible-on-all-workspaces"},
         set(&W::visible_on_all_workspaces, as_flag)},
        {{"contentProtected", "content-protected"}, set(&W::content_protected, as_flag)},
        {{"skipTaskbar", "skip-taskbar"}, set(&W::skip_taskbar, as_flag)},
        {{"windowClassname"}, set_optional(&W::window_classname, as_text)},
        {{"theme"}, set_optional(&W::theme, as_theme)},
        {{"titleBarStyle", "title-bar-style"}, set(&W::title_bar_style, as_title_bar_style)},
        {{"trafficLightPosition", "traffic-light-position"},
         set_optional(&W::traffic_light_position, as_position)},
        {{"hiddenTitle", "hidden-title"}, set(&W::hidden_title, as_flag)},
        {{"acceptFirstMouse", "accept-first-mouse"}, set(&W::accept_first_mouse, as_flag)},
        {{"tabbingIdentifier", "tabbing-identifier"},
         set_optional(&W::tabbing_identifier, as_text)},
        {{"additionalBrowserArgs", "additional-browser-args"},
         set_optional(&W::additional_browser_args, as_text)},
        {{"shadow"}, set(&W::shadow, as_flag)},
        {{"windowEffects", "window-effects"}, set_optional(&W::window_effects, as_effects)},
        {{"incognito"}, set(&W::incognito, as_flag)},
        {{"parent"}, set_optional(&W::parent, as_text)},
        {{"proxyUrl", "proxy-url"}, set_optional(&W::proxy_url, as_url)},
        {{"zoomHotkeysEnabled", "zoom-hotkeys-enabled"}, set(&W::zoom_hotkeys_enabled, as_flag)},
        {{"browserExtensionsEnabled", "browser-extensions-enabled"},
         set(&W::browser_extensions_enabled, as_flag)},
        {{"useHttpsScheme", "use-https-scheme"}, set(&W::use_https_scheme, as_flag)},
        {{"devtools"}, set_optional(&W::devtools, as_flag)},
        {{"backgroundColor", "background-color"}, set_optional(&W::background_color, as_colour)},
        {{"backgroundThrottling", "background-throttling"},
         set_optional(&W::background_throttling, as_throttling)},
        {{"javascriptDisabled", "javascript-disabled"}, set(&W::javascript_disabled, as_flag)},
        {{"allowLinkPreview", "allow-link-preview"}, set(&W::allow_link_preview, as_flag)},
        {{"disableInputAccessoryView", "disable-input-accessory-view",
          "disable_input_accessory_view"},
         set(&W::disable_input_accessory_view, as_flag)},
        {{"dataDirectory", "data-directory"}, set_optional(&W::data_directory, as_text)},
        {{"dataStoreIdentifier", "data-store-identifier"},
         set_optional(&W::data_store_identifier, as_store_identifier)},
        {{"scrollBarStyle", "scroll-bar-style"}, set(&W::scroll_bar_style, as_scroll_bar_style)},
    };
    return table;
}

}  // namespace

// The string_views point into the static table's name lists, which live for the whole program, so
// they stay valid after this copy is made once.
const std::vector<std::vector<std::string_view>>& window_setting_names() {
    static const auto names = [] {
        std::vector<std::vector<std::string_view>> out;
        for (const auto& key : keys()) out.push_back(key.names);
        return out;
    }();
    return names;
}

Result<WindowSettings> read_window_settings(const json& record) {
    // Only an object is accepted; arrays and scalars fail here before any key is looked at.
    if (!record.is_object()) return expected("an object of window settings", record);
    const auto& table = keys();
    // Holds, per table slot, the spelling that first set that key; an empty string means the key
    // has not been seen yet.
    std::vector<std::string> given(table.size());
    WindowSettings settings;
    for (const auto& [name, value] : record.items()) {
        // Each member is looked up with a linear search over every key's names, using exact,
        // case-sensitive comparison.
        auto it = std::ranges::find_if(
            table, [&](const Key& k) { return std::ranges::find(k.names, name) != k.names.end(); });
        if (it == table.end()) return fail("unknown window setting \"" + name + "\"");
        auto& first = given[static_cast<std::size_t>(it - table.begin())];
        // E.g. {"minWidth":1,"min-width":2}: the second member finds slot "minWidth" already
        // filled. It fails with the key's first name and both spellings.
        if (!first.empty()) {
            return fail("window setting \"" + std::string(it->names.front()) +
                        "\" is given twice (\"" + first + "\" and \"" + name + "\")");
        }
        first = name;
        // The first member that fails to read stops the whole read, discarding what was already
        // set. Members are taken in the object's iteration order, not in table order.
        if (auto r = it->read(settings, value); !r) {
            return fail("window setting \"" + name + "\": " + r.error().text());
        }
    }
    return settings;
}

}  // namespace fw
