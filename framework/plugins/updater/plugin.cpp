#include "commands.h"
#include "framework/config_readers.h"
#include "framework/plugin_settings.h"
#include "framework/plugins/updater.h"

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

Result<bool> read_switch(const nlohmann::json& entry, const char* camel, const char* hyphenated) {
    auto a = entry.find(camel);
    auto b = entry.find(hyphenated);
    if (a != entry.end() && b != entry.end()) {
        return fail(std::string("duplicate field \"") + camel + "\" (also given as \"" +
                    hyphenated + "\")");
    }
    auto it = a != entry.end() ? a : b;
    if (it == entry.end() || it->is_null()) return false;
    if (!it->is_boolean()) {
        return fail(std::string("\"") + it.key() + "\": expected a boolean, found " +
                    it->type_name());
    }
    return it->get<bool>();
}

class UpdaterPlugin : public Plugin {
  public:
    std::string name() const override { return "updater"; }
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
    if (entry.is_null()) return settings;
    if (!entry.is_object())
        return fail(std::string("invalid type: ") + entry.type_name() + ", expected a map");

    auto insecure = read_switch(entry, "dangerousInsecureTransportProtocol",
                                "dangerous-insecure-transport-protocol");
    if (!insecure) return std::unexpected(insecure.error());
    auto certs =
        read_switch(entry, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs");
    if (!certs) return std::unexpected(certs.error());
    auto hostnames =
        read_switch(entry, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames");
    if (!hostnames) return std::unexpected(hostnames.error());
    settings.dangerous_insecure_transport_protocol = *insecure;
    settings.dangerous_accept_invalid_certs = *certs;
    settings.dangerous_accept_invalid_hostnames = *hostnames;

    if (auto it = entry.find("endpoints"); it != entry.end() && !it->is_null()) {
        if (!it->is_array())
            return fail(std::string("\"endpoints\": expected an array, found ") + it->type_name());
        for (const auto& endpoint : *it) {
            if (!endpoint.is_string()) {
                return fail(std::string("\"endpoints\": expected a string, found ") +
                            endpoint.type_name());
            }
            auto text = endpoint.get<std::string>();
            auto url = parse_url(with_placeholders_filled(text));
            if (!url) return fail("\"endpoints\": " + url.error().text());
            if (!url->starts_with("https:") && !settings.dangerous_insecure_transport_protocol) {
                return fail("\"endpoints\": the endpoint \"" + text +
                            "\" must use the https scheme; insecure transport is allowed only with "
                            "\"dangerousInsecureTransportProtocol\"");
            }
            settings.endpoints.push_back(std::move(text));
        }
    }
    if (auto it = entry.find("pubkey"); it != entry.end() && !it->is_null()) {
        if (!it->is_string())
            return fail(std::string("\"pubkey\": expected a string, found ") + it->type_name());
        settings.pubkey = it->get<std::string>();
    }
    if (auto it = entry.find("windows"); it != entry.end() && !it->is_null()) {
        if (!it->is_object())
            return fail(std::string("\"windows\": expected a map, found ") + it->type_name());
        settings.windows = *it;
    }
    return settings;
}

std::unique_ptr<Plugin> Builder::build() const { return std::make_unique<UpdaterPlugin>(); }

}  // namespace fw::plugins::updater
