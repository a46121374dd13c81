#pragma once

// The parts of the application's state that command groups and plug-ins work with, reached by
// name: the application object's own fields stay the core's.

#include <functional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/channels.h"
#include "core/menu_hub.h"
#include "core/page_events.h"
#include "core/page_trays.h"
#include "framework/app.h"

namespace fw::detail {

PageEvents& page_events(const AppHandle& app);
ChannelHub& channels(const AppHandle& app);
MenuHub& menus(const AppHandle& app);         // main thread
PageTrays& page_trays(const AppHandle& app);  // main thread

// The labels of the open windows, in the order they were made.
std::vector<std::string> window_labels(const AppHandle& app);
// The window with that label, or none; it is touched on the main thread only.
NativeWindow* find_window(const AppHandle& app, const std::string& label);
// Handles a window event as if the platform had reported it; main thread.
bool deliver_window_event(const AppHandle& app, const std::string& label, WindowEventKind kind);
// Queues `fn` to the main thread; false once the event loop has ended.
bool post_to_main_thread(const AppHandle& app, std::function<void()> fn);

}  // namespace fw::detail
