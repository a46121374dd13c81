#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace fw::detail::gtk {

// Runs the function once from the default main context when it is next idle. Tray requests that
// arrive as D-Bus calls go through here, so the call is answered before any handler runs.
inline void run_when_idle(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace fw::detail::gtk
