#pragma once

#include <webkit2/webkit2.h>

namespace fw::detail::gtk {

// The web engine takes a proxy from the environment as it is, and would send requests for the
// machine's own servers there too. Where the environment names a proxy, the same proxies are set
// with the loopback addresses (and the environment's exceptions) left out.
void bypass_proxy_for_loopback(WebKitWebsiteDataManager* manager);

}  // namespace fw::detail::gtk
