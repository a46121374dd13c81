/*
 * Gives command groups and plug-ins access by name to parts of the application's state kept in the
 * shared inner object, each function reaching it through the handle. The window lookups take the
 * windows mutex only for the read, while event delivery and posting forward to the inner object
 * and its backend.
 */
#include "core/app_state.h"

#include "app_inner.h"

namespace fw::detail {

PageEvents& page_events(const AppHandle& app) { return app.inner()->page_events; }

ChannelHub& channels(const AppHandle& app) { return app.inner()->channels; }

MenuHub& menus(const AppHandle& app) { return app.inner()->menus; }

PageTrays& page_trays(const AppHandle& app) { return app.inner()->page_trays; }

std::vector<std::string> window_labels(const AppHandle& app) {
    auto& inner = *app.inner();
    std::lock_guard lk(inner.windows_mutex);
    return inner.window_labels;
}

// The lock covers only the lookup, and the pointer is used after it is released.
NativeWindow* find_window(const AppHandle& app, const std::string& label) {
    auto& inner = *app.inner();
    std::lock_guard lk(inner.windows_mutex);
    auto it = inner.windows.find(label);
    return it == inner.windows.end() ? nullptr : it->second.get();
}

bool deliver_window_event(const AppHandle& app, const std::string& label, WindowEventKind kind) {
    return app.inner()->on_window_event(label, kind);
}

bool post_to_main_thread(const AppHandle& app, std::function<void()> fn) {
    return app.inner()->backend->post(std::move(fn));
}

}  // namespace fw::detail
