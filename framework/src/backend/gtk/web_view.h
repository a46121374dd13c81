#pragma once

// A window's web view: WebKitGTK with the web engine's data kept in the window's data folder and
// the framework's own protocol answered by the (empty) asset catalogue.

#include <webkit2/webkit2.h>

#include "core/backend.h"

namespace fw::detail::gtk {

// A new web view, not yet loading anything. Windows with the same data folder share one web
// context, since WebKit allows one data manager per folder.
WebKitWebView* create_web_view(const WindowCreateSpec& spec);

}  // namespace fw::detail::gtk
