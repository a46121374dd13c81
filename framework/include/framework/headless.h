#pragma once

// The headless platform layer's test interface: windows and trays live in memory, every window
// and tray operation is recorded in order, and tests inject the events a desktop would send.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
};

struct TrayState {
    TraySpec spec;
};

// Every operation so far, in order: "create main", "show main", "focus main", "hide main",
// "eval main", "tray <id>".
std::vector<std::string> operations();
std::optional<WindowState> window(const std::string& label);
std::vector<TrayState> trays();

// Injected events run on the event loop; each call waits until it has been handled and is false
// when the loop could not take it.
bool request_close(const std::string& label, bool* prevented = nullptr);
bool click_menu_item(const std::string& id);
bool send_tray_event(const TrayIconEvent& event);

// Polls the predicate until it holds or the time is up.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// Makes the next operations of that name ("show", "focus", "hide", "eval", "create", "tray") fail
// with the message.
void fail_operation(const std::string& op, const std::string& message);

// Runs the driver on a thread of its own once the loop is ready.
void on_loop_ready(std::function<void()> driver);

}  // namespace fw::headless
