#pragma once

// The seam between the GTK backend and its tray: a StatusNotifierItem on the session bus with its
// menu exported through dbusmenu, or a GtkStatusIcon while no host shows the item.

#include <functional>
#include <memory>

#include "core/backend.h"

namespace fw::detail::gtk {

struct TrayCallbacks {
    // Both are called on the main thread.
    std::function<void(const std::string& item_id)> menu_event;
    std::function<void(const TrayIconEvent& event)> tray_event;
};

// Called on the main thread, with GTK initialised. The callbacks outlive the tray.
Result<std::unique_ptr<NativeTray>> create_gtk_tray(const TraySpec& spec,
                                                    std::shared_ptr<TrayCallbacks> callbacks);

// A page-made icon: the same, with the page's menu (submenus and check items included) on the bus
// and, flat, in the fallback; clicks go to the menu's activate().
Result<std::unique_ptr<NativeTray>> create_gtk_page_tray(const PageTraySpec& spec,
                                                         std::shared_ptr<TrayCallbacks> callbacks);

// Whether the tray stands in with its fallback icon now, because no host shows its item. The
// fallback needs a display; without one this tells what the tray would show.
bool gtk_tray_uses_fallback(const NativeTray& tray);

}  // namespace fw::detail::gtk
