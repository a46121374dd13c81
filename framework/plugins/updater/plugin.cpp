/*
 * Registers the updater plug-in. Its setup reads the plug-in's configuration entry into Settings
 * through a table of keys and value readers, then hands those settings to manage_state for the
 * app. Every endpoint must parse as a URL once its "{{name}}" placeholders are filled. Unless the
 * insecure-transport flag is set, each endpoint must also use https. The plug-in's commands come
 * from updater_commands.
 */
#include "commands.h"
#include "framework/config_readers.h"
#include "framework/plugin_settings.h"
#include "framework/plugins/updater.h"
#include "framework/value_readers.h"

namespace fw::plugins::updater {

namespace {

// The endpoint's "{{name}}" placeholders are filled in at check time; a stand-in takes their
// place while the rest of the text is checked as a URL.
std::string with_placeholders_filled(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find("{{", pos);
        auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos)).append("x");
        pos = close + 2;
    }
    return out;
}

// Each endpoint must be a URL once its placeholders are filled.
Result<std::vector<std::string>> as_endpoints(const nlohmann::json& v) {
    // The first element that is not text, or not a URL once filled, ends the read with that error.
    // The stored endpoint keeps its placeholders for filling at check time.
    if (!v.is_array()) return readers::expected("an array", v);
    std::vector<std::string> out;
    for (const auto& endpoint : v) {
        auto text = readers::as_text(endpoint);
        if (!text) return std::unexpected(text.error());
        if (auto url = parse_url(with_placeholders_filled(*text)); !url)
            return std::unexpected(url.error());
        out.push_back(std::move(*text));
    }
    return out;
}

Result<nlohmann::json> as_map(const nlohmann::json& v) {
    if (!v.is_object()) return readers::expected("a map", v);
    return v;
}

using S = Settings;

const std::vector<record::Key<S>>& keys() {
    using readers::as_flag;
    using record::set;
    // The table is built once. Each dangerous flag is read under both its camelCase and its
    // hyphenated name.
    static const std::vector<record::Key<S>> table = {
        {{"endpoints"}, set(&S::endpoints, as_endpoints)},
        {{"pubkey"}, set(&S::pubkey, readers::as_text)},
        {{"windows"}, set(&S::windows, as_map)},
        {{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
         set(&S::dangerous_insecure_transport_protocol, as_flag)},
        {{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
         set(&S::dangerous_accept_invalid_certs, as_flag)},
        {{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
         set(&S::dangerous_accept_invalid_hostnames, as_flag)},
    };
    return table;
}

class UpdaterPlugin : public Plugin {
  public:
    std::string name() const override { return "updater"; }
    // When decoding fails, setup returns the error and no state is handed to the app.
    Result<void> setup(App& app, const nlohmann::json& config) override {
        auto settings = decode_settings(config);
        if (!settings) return std::unexpected(settings.error());
        manage_state(app, std::move(*settings));
        return {};
    }
    std::vector<CommandSpec> commands() const override { return updater_commands(); }
};

}  // namespace

Result<Settings> decode_settings(const nlohmann::json& entry) {
    Settings settings;
    // A null entry means no configuration and gives Settings as default-constructed.
    if (entry.is_null()) return settings;
    if (!entry.is_object())
        return fail(std::string("invalid type: ") + entry.type_name() + ", expected a map");
    if (auto r = record::read_known(entry, keys(), settings); !r) return std::unexpected(r.error());
    // With insecure transport allowed, the scheme check below is skipped for every endpoint.
    if (settings.dangerous_insecure_transport_protocol) return settings;
    for (const auto& endpoint : settings.endpoints) {
        // The same filled text was already parsed in as_endpoints when the key was read, so the
        // parse result is used directly. An "http:" endpoint is refused here.
        if (!parse_url(with_placeholders_filled(endpoint))->starts_with("https:")) {
            return fail("\"endpoints\": the endpoint \"" + endpoint +
                        "\" must use the https scheme; insecure transport is allowed only with "
                        "\"dangerousInsecureTransportProtocol\"");
        }
    }
    return settings;
}

std::unique_ptr<Plugin> Builder::build() const { return std::make_unique<UpdaterPlugin>(); }

}  // namespace fw::plugins::updater
