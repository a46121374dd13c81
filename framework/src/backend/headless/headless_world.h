#pragma once

// What the headless backend and its test interface share: the in-memory desktop, and the way onto
// the running backend's loop.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "framework/headless.h"

namespace fw::headless::internal {

struct World {
    std::mutex m;
    std::vector<std::string> operations;
    std::map<std::string, WindowState> windows;
    std::vector<TrayState> trays;
    std::map<std::string, std::string> failures;
    std::map<std::string, std::vector<std::string>> page_messages;
    std::map<std::string, detail::MenuRendering> menu_bars;
    std::map<std::string, detail::MenuRendering> popups;
    std::map<std::string, detail::MenuRendering> tray_menus;
    std::function<void()> driver;
};

World& world();

// Posts to the running backend's loop; false when there is none or its loop has ended.
bool post(std::function<void()> fn);
// Runs the function on the loop and waits for it.
bool run_on_loop(std::function<void()> fn);

// The running backend's events, and the documents whose arrival was reported, with their address.
// Loop only.
detail::BackendEvents& loop_events();
std::map<std::string, std::string>& begun_pages();

}  // namespace fw::headless::internal
