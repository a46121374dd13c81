/*
 * Builds the tray icon with its Open, New Session and Quit menu and handles its events. Menu
 * clicks are routed by item id, and a left-button release on the icon shows the window labelled
 * "main". Showing and new sessions both go through show_and_focus. A new session then runs
 * NEW_SESSION_SCRIPT in that window.
 */
#include "tray/tray.h"

#include "framework/fatal.h"
#include "framework/log.h"

namespace orvantine {

namespace {

// Returns nullopt only when no window is labelled "main". Show and focus failures are only warned,
// and the window is still returned, so open_new_session goes on to run its script.
std::optional<fw::Window> show_and_focus(const fw::AppHandle& app) {
    auto window = fw::get_window_by_label(app, "main");
    if (!window) return std::nullopt;
    if (auto r = fw::show_window(*window); !r)
        fw::log_warn(kTrayLogTarget, "show: {}", r.error().text());
    if (auto r = fw::focus_window(*window); !r)
        fw::log_warn(kTrayLogTarget, "focus: {}", r.error().text());
    return window;
}

}  // namespace

fw::Result<void> create_tray(fw::App& app) {
    // These ids must match the strings compared in handle_tray_menu_event; an unmatched id only
    // logs a warning.
    auto open = fw::new_menu_item(app, "open", "Open Orvantine", true, std::nullopt);
    if (!open) return std::unexpected(open.error());
    auto new_session = fw::new_menu_item(app, "new_session", "New Session", true, std::nullopt);
    if (!new_session) return std::unexpected(new_session.error());
    auto separator = fw::new_menu_separator(app);
    if (!separator) return std::unexpected(separator.error());
    auto quit = fw::new_menu_item(app, "quit", "Quit", true, std::nullopt);
    if (!quit) return std::unexpected(quit.error());
    auto menu = fw::new_menu(
        app, {std::move(*open), std::move(*new_session), std::move(*separator), std::move(*quit)});
    if (!menu) return std::unexpected(menu.error());

    auto builder = fw::new_tray_builder();
    auto icon = fw::get_default_window_icon(app);
    // A missing icon stops the application instead of returning an error like the other steps.
    if (!icon) fw::fatal_stop("the application context has no default window icon");
    builder.icon(fw::OwnedImage::copy_of(*icon))
        .menu(std::move(*menu))
        .tooltip("Orvantine")
        .on_menu_event(handle_tray_menu_event)
        .on_tray_icon_event(handle_tray_icon_event);
    auto tray = fw::build_tray(std::move(builder), app);
    if (!tray) return std::unexpected(tray.error());
    return {};
}

void handle_tray_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event) {
    if (event.id == "open") {
        show_main_window(app);
    } else if (event.id == "new_session") {
        open_new_session(app);
    } else if (event.id == "quit") {
        fw::log_info(kTrayLogTarget, "Quit requested from tray");
        // Exit code 0 is what the exit tests expect after "quit".
        fw::exit_app(app, 0);
    } else {
        fw::log_warn(kTrayLogTarget, "Unknown tray menu event: {}", event.id);
    }
}

void handle_tray_icon_event(const fw::TrayIcon& icon, const fw::TrayIconEvent& event) {
    // Only the release of a left click acts, so one click shows the window once rather than on
    // both press and release.
    if (event.kind == fw::TrayIconEvent::Kind::Click && event.button == fw::MouseButton::Left &&
        event.state == fw::ButtonState::Released) {
        show_main_window(icon.app_handle());
    }
}

void show_main_window(const fw::AppHandle& app) { show_and_focus(app); }

void open_new_session(const fw::AppHandle& app) {
    auto window = show_and_focus(app);
    // Without a main window nothing is navigated and nothing is logged.
    if (!window) return;
    if (auto r = fw::run_script_in_window(*window, std::string(NEW_SESSION_SCRIPT)); !r)
        fw::log_warn(kTrayLogTarget, "eval: {}", r.error().text());
}

}  // namespace orvantine
