#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/access.h"
#include "framework/context.h"

namespace orvantine::gen {

// A configuration fault: the message names the file and the key.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Identity {
    std::optional<std::string> product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
};

// The configuration as read and checked, ready to be written out as literals.
struct ConfigData {
    Identity identity;
    std::vector<fw::WindowSettings> windows;
    fw::SecurityPolicy security;
    std::optional<fw::TrayIconSettings> tray_entry;
    bool with_global_api = false;
    bool mac_os_private_api = false;
    bool freeze_prototype = false;
    std::optional<std::string> frontend_location;
    std::optional<std::string> dev_server_location;
    fw::PackagingSettings packaging;
    std::vector<std::pair<std::string, nlohmann::json>> plugins;  // in the order written
    fw::PermissionCatalog catalogue;
    fw::CommandGrantTable granted_commands;
    fw::CommandGrantTable refused_commands;
    fw::CommandScope command_scope;
};

// Build settings by name; "${name}" in any text of the files is replaced by its value.
using BuildSettings = std::map<std::string, std::string>;

// Reads identity.json, app.json, frontend.json, packaging.json, plugins.json, acl/catalogues.json
// and acl/grants.json from the folder and checks them with the framework's readers; the command
// grants are resolved against the catalogue as the framework resolves them. Paths in the files are
// relative to `root`, and the files they name must exist. Throws ConfigError.
ConfigData read_config(const std::filesystem::path& config_dir, const std::filesystem::path& root,
                       const BuildSettings& settings);

}  // namespace orvantine::gen
