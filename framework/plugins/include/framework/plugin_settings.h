#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.h"

// The settings forms of the three plug-ins, decoded from their entries of the configuration's
// plug-in settings when the framework registers them. A null entry (none configured) decodes to
// the defaults.
namespace fw::plugins {

namespace shell {

struct Settings {
    // The pattern that targets of the page's "open" requests must match; none refuses them all.
    std::optional<std::string> open_pattern;
    bool operator==(const Settings&) const = default;
};

// "open": false (or absent) allows no target, true allows http(s), mailto and tel targets, and a
// text is a pattern of its own. Other members are ignored.
Result<Settings> decode_settings(const nlohmann::json& entry);

// Whether a page may open the target under these settings.
Result<void> check_open_target(const Settings& settings, std::string_view target);

}  // namespace shell

namespace notification {

// The notification plug-in takes no settings.
struct Settings {
    bool operator==(const Settings&) const = default;
};

Result<Settings> decode_settings(const nlohmann::json& entry);

}  // namespace notification

namespace updater {

struct Settings {
    std::vector<std::string> endpoints;
    std::optional<std::string> pubkey;
    std::optional<nlohmann::json> windows;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool operator==(const Settings&) const = default;
};

// Knows "endpoints", "pubkey", "windows" and the three "dangerous…" switches (each also in its
// hyphenated form) and skips every other member. Each endpoint must be a URL, with the "https"
// scheme unless the insecure-transport switch is on.
Result<Settings> decode_settings(const nlohmann::json& entry);

}  // namespace updater

}  // namespace fw::plugins
