/*
 * Declares the tray's log target, the script a new session runs to load the local server's
 * address, and the tray setup and event handlers that tray.cpp defines.
 */
#pragma once

#include <string_view>

#include "framework/app.h"
#include "framework/tray.h"

namespace orvantine {

inline constexpr std::string_view kTrayLogTarget = "orvantine::tray";
// Sends the page to the local server's start address.
inline constexpr std::string_view NEW_SESSION_SCRIPT =
    "window.location.href = 'http://localhost:3579';";

fw::Result<void> create_tray(fw::App& app);
void handle_tray_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);
void handle_tray_icon_event(const fw::TrayIcon& icon, const fw::TrayIconEvent& event);
void show_main_window(const fw::AppHandle& app);
void open_new_session(const fw::AppHandle& app);

}  // namespace orvantine
