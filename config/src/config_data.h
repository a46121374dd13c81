#pragma once

// The configuration as literals, written by the configuration generator from config/*.json and
// the icons at build time. Each function builds its part afresh from constant data.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context.h"

namespace orvantine::config_data {

std::optional<std::string_view> product_name();
std::string_view version();
std::string_view identifier();
std::string_view package_name();
std::string_view authors();
std::string_view description();

std::vector<fw::WindowSettings> windows();
fw::SecurityPolicy security();
std::optional<fw::TrayIconSettings> tray_entry();
bool with_global_api();
bool mac_os_private_api();
bool freeze_prototype();

// Texts, parsed as URLs when the context is built.
std::optional<std::string_view> frontend_location();
std::optional<std::string_view> dev_server_location();

fw::PackagingSettings packaging();

// Plug-in name and settings, in the order written.
std::vector<std::pair<std::string, nlohmann::json>> plugin_entries();

// Pixels in constant data.
fw::RgbaIcon default_window_icon();
fw::RgbaIcon tray_image();

// The permission catalogue, the resolved command grants and refusals, and the command scope.
// Every pattern of a grant is compiled from its text on each call; one that does not compile is a
// fatal stop.
fw::PermissionCatalog permission_catalog();
fw::CommandGrantTable command_grants();
fw::CommandGrantTable command_refusals();
fw::CommandScope command_scope();

}  // namespace orvantine::config_data
