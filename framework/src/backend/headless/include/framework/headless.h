#pragma once

// The headless platform layer's test interface: windows and trays live in memory, every window
// and tray operation is recorded in order, and tests inject the events a desktop would send.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/menu_view.h"
#include "framework/tray.h"
#include "framework/window_settings.h"

namespace fw::headless {

struct WindowState {
    WindowSettings settings;
    std::string url;
    std::string data_directory;
    bool visible = false;
    bool focused = false;
    bool has_icon = false;
    std::vector<std::string> scripts;  // every script run in the page, in order
    // What the page's window commands read and change. Headless windows have no frame, so the
    // outer and inner rectangles agree.
    std::string title;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool devtools_open = false;
};

// The headless desktop: two monitors side by side, the first one primary, and the pointer at
// (10, 20).
inline constexpr unsigned kMonitorWidth = 1920;
inline constexpr unsigned kMonitorHeight = 1080;

struct TrayState {
    TraySpec spec;
    // Page-made icons: the page's menu, the folder for icon files, and whether the icon is gone.
    std::optional<MenuView> page_menu;
    std::string temp_dir;
    bool removed = false;
};

// Every operation so far, in order: "create main", "show main", "focus main", "hide main",
// "eval main", "tray <id>", "menu_bar main", "menu_bar_removed main", "popup main",
// "menu_action main", "tray_update <id>", "tray_removed <id>", and of the page's window commands
// "title main", "minimize main", "maximize main", "unmaximize main", "devtools main".
std::vector<std::string> operations();
std::optional<WindowState> window(const std::string& label);
std::vector<TrayState> trays();

// Injected events run on the event loop; each call waits until it has been handled and is false
// when the loop could not take it.
bool request_close(const std::string& label, bool* prevented = nullptr);
// Any other window event, as the desktop would send it (focus, blur, moved, resized).
bool send_window_event(const std::string& label, WindowEventKind kind);
bool click_menu_item(const std::string& id);
bool send_tray_event(const TrayIconEvent& event);

// Page-made menus: the window's menu bar and its open popup, as last shown.
std::optional<MenuView> menu_bar(const std::string& label);
std::optional<MenuView> popup(const std::string& label);

// A click on an item (found by its id) of the window's popup, else of its bar, taken as the user
// makes it and delivered later, so a test can change the menu while the click is on its way.
// Taking it from a popup closes the popup.
struct MenuClick {
    std::uint64_t item_key = 0;
    std::function<void(std::uint64_t)> activate;
};
std::optional<MenuClick> take_menu_click(const std::string& label, const std::string& item_id);
// The same, on the menu of a page-made tray icon.
std::optional<MenuClick> take_tray_menu_click(const std::string& tray_id,
                                              const std::string& item_id);
bool deliver_menu_click(const MenuClick& click);
// Both at once.
bool choose_menu_item(const std::string& label, const std::string& item_id);

// A call from a document of a window's web view, as the web engine hands it over. The web view's
// label is the window's unless given.
struct PageCall {
    std::string window = "main";
    std::string webview;
    std::string page_url;
    std::string page_id = "page-1";
    std::string body;  // the message as the page sent it
    // The document's origin as the engine serialises it; none when the engine does not say.
    std::optional<std::string> origin;
};

// Delivers the call on the event loop and waits for its reply's JSON text; none when the loop
// could not take it or no reply came in time. Call it from a thread other than the loop's.
std::optional<std::string> call_from_page(
    const PageCall& call, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Messages the framework sent to a document (channel notices), in order; also traced as the
// operation "page" of the document.
std::vector<std::string> page_messages(const std::string& page_id);

// The document is gone, as when its frame navigates.
bool end_page(const std::string& page_id);

// Polls the predicate until it holds or the time is up.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// Makes the next operations of that name ("show", "focus", "hide", "eval", "create", "tray") fail
// with the message.
void fail_operation(const std::string& op, const std::string& message);

// Runs the driver on a thread of its own once the loop is ready.
void on_loop_ready(std::function<void()> driver);

}  // namespace fw::headless
