/*
 * Reads seven configuration files in a fixed order and turns each into checked values in one
 * ConfigData. For each file, load parses the JSON and replaces "${name}" markers inside strings
 * with build settings. A read_ function then walks the tree through Node, which checks each
 * value's type, rejects keys it does not list and reports faults with the file label and key path.
 * Window, plug-in, URL, version and access entries go through the framework's own readers. The
 * first fault throws ConfigError, so read_config returns only data that passed every check.
 */
#include "config_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "framework/access_sources.h"
#include "framework/config_readers.h"
#include "framework/plugin_settings.h"

namespace orvantine::gen {

namespace {

using json = nlohmann::json;

// A value inside one file, with the key path that leads to it, so every fault names both.
class Node {
  public:
    // Node keeps a pointer to the JSON value, not a copy, so the File it came from must outlive
    // it; in read_config each temporary File lasts through the full expression that holds its
    // read_ call.
    Node(std::string file, std::string path, const json& value)
        : file_(std::move(file)), path_(std::move(path)), value_(&value) {}

    [[noreturn]] void fail(const std::string& message) const {
        throw ConfigError(file_ + ": " + (path_.empty() ? "" : path_ + ": ") + message);
    }

    const json& raw() const { return *value_; }
    const std::string& path() const { return path_; }

    // A value that is not an object fails first; then the first key not in `keys` fails, with that
    // key's own path so the message points at it.
    void only(std::initializer_list<std::string_view> keys) const {
        object();
        for (const auto& [name, _] : value_->items()) {
            if (std::ranges::find(keys, name) == keys.end()) {
                Node(file_, join(name), *value_).fail("unknown key \"" + name + "\"");
            }
        }
    }

    // A key set to null counts as absent, so optional keys may be written as null, and need()
    // reports a null as missing.
    std::optional<Node> get(const std::string& key) const {
        object();
        auto it = value_->find(key);
        if (it == value_->end() || it->is_null()) return std::nullopt;
        return Node(file_, join(key), *it);
    }

    // fail never returns, so *n is reached only when the key is present.
    Node need(const std::string& key) const {
        auto n = get(key);
        if (!n) Node(file_, join(key), *value_).fail("missing key \"" + key + "\"");
        return *n;
    }

    std::string text() const {
        if (!value_->is_string())
            fail(std::string("expected a string, found ") + value_->type_name());
        return value_->get<std::string>();
    }

    bool flag() const {
        if (!value_->is_boolean())
            fail(std::string("expected a boolean, found ") + value_->type_name());
        return value_->get<bool>();
    }

    // Each element's path gets its index, so "windows" becomes "windows[0]", "windows[1]" and so
    // on.
    std::vector<Node> items() const {
        if (!value_->is_array())
            fail(std::string("expected an array, found ") + value_->type_name());
        std::vector<Node> out;
        for (std::size_t i = 0; i < value_->size(); ++i) {
            out.emplace_back(file_, path_ + "[" + std::to_string(i) + "]", (*value_)[i]);
        }
        return out;
    }

    // Every element must be a string; the first one that is not fails with its indexed path.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& item : items()) out.push_back(item.text());
        return out;
    }

  private:
    void object() const {
        if (!value_->is_object())
            fail(std::string("expected an object, found ") + value_->type_name());
    }
    // Paths are dotted from the root: "" plus "security" gives "security", which plus
    // "contentSecurityPolicy" gives "security.contentSecurityPolicy".
    std::string join(std::string_view key) const {
        return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    }

    std::string file_;
    std::string path_;
    const json* value_;
};

// Replaces "${name}" in every text with its build setting.
void substitute(json& value, const std::string& file, const std::string& path,
                const BuildSettings& settings) {
    // Strings are scanned left to right from `pos`: the text before each marker is copied and the
    // marker is replaced. With ver = 1.2, "v${ver}-x" gives "v1.2" after one pass, then the tail
    // "-x" is appended. Replaced values are never scanned again, and a "}" with no "${" before it
    // stays as text.
    if (value.is_string()) {
        auto text = value.get<std::string>();
        std::string out;
        std::size_t pos = 0;
        while (true) {
            auto start = text.find("${", pos);
            if (start == std::string::npos) break;
            auto end = text.find('}', start + 2);
            if (end == std::string::npos) {
                // A "${" with no closing brace anywhere after it is an error, not literal text.
                throw ConfigError(file + ": " + path + ": unterminated \"${\"");
            }
            auto name = text.substr(start + 2, end - start - 2);
            auto it = settings.find(name);
            if (it == settings.end()) {
                throw ConfigError(file + ": " + path + ": unknown build setting \"" + name + "\"");
            }
            out += text.substr(pos, start - pos) + it->second;
            pos = end + 1;
        }
        value = out + text.substr(pos);
    } else if (value.is_object()) {
        // Only values are rewritten; object keys keep any "${" they contain, and numbers, booleans
        // and nulls are left unchanged.
        for (auto& [k, v] : value.items())
            substitute(v, file, path.empty() ? k : path + "." + k, settings);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            substitute(value[i], file, path + "[" + std::to_string(i) + "]", settings);
        }
    }
}

struct File {
    std::string name;
    json data;
    Node root() const { return Node(name, "", data); }
};

File load(const std::filesystem::path& dir, const std::filesystem::path& root, const char* name,
          const BuildSettings& settings) {
    auto path = dir / name;
    std::error_code ec;
    auto shown = std::filesystem::relative(path, root, ec);
    // Files are named in messages relative to `root` when that works and stays inside it;
    // otherwise, or when the relative path comes out empty, the full path is used.
    std::string label =
        ec || shown.empty() || shown.native().starts_with("..") ? path.string() : shown.string();
    std::ifstream in(path);
    if (!in) throw ConfigError(label + ": cannot be read");
    File file{label, {}};
    try {
        file.data = json::parse(in);
    } catch (const json::parse_error& e) {
        throw ConfigError(label + ": not valid JSON: " + e.what());
    }
    // Substitution runs on the parsed tree, so a setting that contains quotes or braces cannot
    // change the JSON's structure.
    substitute(file.data, label, "", settings);
    return file;
}

// The check is made under `root`, but the text is returned as written, so stored paths stay
// relative; a directory does not count as a file.
std::string existing_file(const Node& node, const std::filesystem::path& root) {
    auto text = node.text();
    if (!std::filesystem::is_regular_file(root / text)) node.fail("no such file \"" + text + "\"");
    return text;
}

// The URL only has to parse; the parsed form is dropped and the original text is kept.
std::string url(const Node& node) {
    auto text = node.text();
    if (auto parsed = fw::parse_url(text); !parsed) node.fail(parsed.error().text());
    return text;
}

// only() runs first, so an unknown key is reported before a missing one. productName may be
// absent; the other keys are required strings, the version must parse as a semantic version, and
// the identifier may not be empty.
Identity read_identity(const File& file) {
    auto root = file.root();
    root.only({"productName", "version", "identifier", "packageName", "authors", "description"});
    Identity id;
    if (auto n = root.get("productName")) id.product_name = n->text();
    auto version = root.need("version");
    id.version = version.text();
    if (auto v = fw::parse_semver(id.version); !v) version.fail(v.error().text());
    auto identifier = root.need("identifier");
    id.identifier = identifier.text();
    if (id.identifier.empty()) identifier.fail("the identifier may not be empty");
    id.package_name = root.need("packageName").text();
    id.authors = root.need("authors").text();
    id.description = root.need("description").text();
    return id;
}

void read_app(const File& file, const std::filesystem::path& project, ConfigData& out) {
    auto root = file.root();
    root.only(
        {"windows", "security", "trayIcon", "withGlobalApi", "macOSPrivateApi", "freezePrototype"});
    for (const auto& window : root.need("windows").items()) {
        auto settings = fw::read_window_settings(window.raw());
        if (!settings) window.fail(settings.error().text());
        // Labels must be unique; each new label is compared with every window read so far.
        bool taken = std::ranges::any_of(out.windows,
                                         [&](const auto& w) { return w.label == settings->label; });
        if (taken) window.fail("a second window labelled \"" + settings->label + "\"");
        out.windows.push_back(std::move(*settings));
    }
    if (auto security = root.get("security")) {
        security->only({"contentSecurityPolicy"});
        if (auto csp = security->get("contentSecurityPolicy"))
            out.security.content_security_policy = csp->text();
    }
    if (auto tray = root.get("trayIcon")) {
        tray->only({"iconPath", "id", "title", "tooltip", "iconAsTemplate", "menuOnLeftClick",
                    "showMenuOnLeftClick"});
        fw::TrayIconSettings entry;
        // iconPath is the only required tray key, and its file must exist under the project root.
        entry.icon_path = existing_file(tray->need("iconPath"), project);
        if (auto n = tray->get("id")) entry.id = n->text();
        if (auto n = tray->get("title")) entry.title = n->text();
        if (auto n = tray->get("tooltip")) entry.tooltip = n->text();
        if (auto n = tray->get("iconAsTemplate")) entry.icon_as_template = n->flag();
        if (auto n = tray->get("menuOnLeftClick")) entry.menu_on_left_click = n->flag();
        if (auto n = tray->get("showMenuOnLeftClick")) entry.show_menu_on_left_click = n->flag();
        out.tray_entry = std::move(entry);
    }
    // Absent flags keep ConfigData's default of false.
    if (auto n = root.get("withGlobalApi")) out.with_global_api = n->flag();
    if (auto n = root.get("macOSPrivateApi")) out.mac_os_private_api = n->flag();
    if (auto n = root.get("freezePrototype")) out.freeze_prototype = n->flag();
}

void read_frontend(const File& file, ConfigData& out) {
    auto root = file.root();
    root.only({"frontendLocation", "devServerLocation"});
    // Both locations are optional; each one that is given must parse as a URL.
    if (auto n = root.get("frontendLocation")) out.frontend_location = url(*n);
    if (auto n = root.get("devServerLocation")) out.dev_server_location = url(*n);
}

void read_packaging(const File& file, const std::filesystem::path& project, ConfigData& out) {
    auto root = file.root();
    root.only({"icons", "externalBin"});
    if (auto icons = root.get("icons")) {
        for (const auto& icon : icons->items())
            out.packaging.icon_files.push_back(existing_file(icon, project));
    }
    // externalBin entries only need to be strings; they are not checked on disk.
    if (auto bins = root.get("externalBin")) out.packaging.external_bin = bins->texts();
}

// Each entry must decode as its plug-in will decode it when it is registered.
void read_plugins(const File& file, ConfigData& out) {
    auto root = file.root();
    root.only({"notification", "shell", "updater"});
    // Walking this fixed list, not the file, puts entries into out.plugins in this order whatever
    // order the file uses. Unlike get(), raw().find does not skip a null entry, so a null is
    // passed to the decoder.
    for (const char* name : {"notification", "shell", "updater"}) {
        auto it = root.raw().find(name);
        if (it == root.raw().end()) continue;
        Node entry(file.name, name, *it);
        // Starts as success and takes the decoder's error only when decoding fails; the raw JSON,
        // not the decoded form, is what gets stored.
        fw::Result<void> fits;
        if (std::string_view(name) == "notification") {
            if (auto r = fw::plugins::notification::decode_settings(*it); !r)
                fits = std::unexpected(r.error());
        } else if (std::string_view(name) == "shell") {
            if (auto r = fw::plugins::shell::decode_settings(*it); !r)
                fits = std::unexpected(r.error());
        } else {
            if (auto r = fw::plugins::updater::decode_settings(*it); !r)
                fits = std::unexpected(r.error());
        }
        if (!fits) entry.fail(fits.error().text());
        out.plugins.emplace_back(name, *it);
    }
}

// The catalogue and the grants, resolved by the framework's own resolver, so a reference that
// names nothing fails here rather than at start.
void read_access(const File& catalogues, const File& grants, ConfigData& out) {
    // Catalogue faults name the catalogues file and every later fault names the grants file; the
    // lambda always throws.
    auto fail = [](const File& file, const fw::Error& error) {
        throw ConfigError(file.name + ": " + error.text());
    };
    auto sources = fw::parse_catalogue_sources(catalogues.data);
    if (!sources) fail(catalogues, sources.error());
    auto catalogue = fw::build_permission_catalog(*sources);
    if (!catalogue) fail(catalogues, catalogue.error());
    auto groups = fw::parse_grant_groups(grants.data);
    if (!groups) fail(grants, groups.error());
    auto resolved = fw::resolve_command_grants(*catalogue, *groups);
    if (!resolved) fail(grants, resolved.error());
    // The authority's own consistency check, on a copy, before anything is written.
    auto authority = fw::build_access_authority(*catalogue, resolved->granted, resolved->refused,
                                                resolved->scopes, {}, false);
    // The authority is only built to pass its check and is then dropped.
    if (!authority) fail(grants, authority.error());
    // Nothing reaches `out` until every step has passed, so a throw leaves the access fields
    // untouched.
    out.catalogue = std::move(*catalogue);
    out.granted_commands = std::move(resolved->granted);
    out.refused_commands = std::move(resolved->refused);
    out.command_scope = std::move(resolved->scopes);
}

}  // namespace

ConfigData read_config(const std::filesystem::path& config_dir, const std::filesystem::path& root,
                       const BuildSettings& settings) {
    // Files are read in this order and the first fault throws, so later files are not read and the
    // partly filled data is dropped.
    ConfigData data;
    data.identity = read_identity(load(config_dir, root, "identity.json", settings));
    read_app(load(config_dir, root, "app.json", settings), root, data);
    read_frontend(load(config_dir, root, "frontend.json", settings), data);
    read_packaging(load(config_dir, root, "packaging.json", settings), root, data);
    read_plugins(load(config_dir, root, "plugins.json", settings), data);
    read_access(load(config_dir, root, "acl/catalogues.json", settings),
                load(config_dir, root, "acl/grants.json", settings), data);
    return data;
}

}  // namespace orvantine::gen
