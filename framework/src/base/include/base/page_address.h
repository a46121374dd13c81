#pragma once

#include <optional>
#include <string>

#include "framework/window_settings.h"

namespace fw::detail {

// Scheme of the framework's own application protocol.
inline constexpr const char* kAppProtocol = "app";

// The framework's own protocol address, the base when the front-end location is no URL.
std::string app_protocol_base();

// The address a window's page opens: an app-relative "index.html" is the base itself, any other
// path is resolved against the base; external and custom-protocol URLs stay as they are.
std::string resolve_page_address(const WindowUrl& url,
                                 const std::optional<std::string>& frontend_location);

// The web engine's data folder for windows without one of their own: the identifier's folder
// inside the user's local data folder ($XDG_DATA_HOME, else ~/.local/share).
std::string web_data_directory(const std::string& identifier);

// The user's data folder on this platform, or none.
std::optional<std::string> user_data_home();

}  // namespace fw::detail
