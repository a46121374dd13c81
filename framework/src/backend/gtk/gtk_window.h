#pragma once

// A top-level GTK window holding the window's web view.

#include <functional>
#include <memory>
#include <string>

#include "core/backend.h"
#include "page_bridge.h"

namespace fw::detail::gtk {

// Called on the main thread; for a close request, true means the close was prevented.
using WindowEventSink = std::function<bool(const std::string& label, WindowEventKind kind)>;

// Creates the window from its settings, realized but shown only when "visible" says so, and
// starts loading its page; the page's calls go to `pages`. Called on the main thread.
Result<std::unique_ptr<NativeWindow>> create_gtk_window(const WindowCreateSpec& spec,
                                                        WindowEventSink events,
                                                        PageSinks pages = {});

}  // namespace fw::detail::gtk
