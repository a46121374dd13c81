#include "web_proxy.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fw::detail::gtk {

namespace {

// An empty value counts as unset, so http_proxy="" falls through to HTTP_PROXY.
const char* first_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* v = std::getenv(name); v && *v) return v;
    }
    return nullptr;
}

}  // namespace

void bypass_proxy_for_loopback(WebKitWebsiteDataManager* manager) {
    const char* all = first_set({"all_proxy", "ALL_PROXY"});
    const char* http = first_set({"http_proxy", "HTTP_PROXY"});
    const char* https = first_set({"https_proxy", "HTTPS_PROXY"});
    if (!all && !http && !https) return;  // the system's own settings apply

    std::vector<std::string> ignore{"localhost", "127.0.0.0/8", "::1"};
    if (const char* extra = first_set({"no_proxy", "NO_PROXY"})) {
        std::stringstream list(extra);
        for (std::string host; std::getline(list, host, ',');) {
            // Entries are trimmed of spaces, and entries of spaces only are skipped, so "a, ,b "
            // adds "a" and "b".
            if (auto first = host.find_first_not_of(' '); first != std::string::npos)
                ignore.push_back(host.substr(first, host.find_last_not_of(' ') - first + 1));
        }
    }
    std::vector<const char*> hosts;
    for (const auto& h : ignore) hosts.push_back(h.c_str());
    // The engine takes a null-terminated array, whose pointers stay valid only while ignore is
    // untouched.
    hosts.push_back(nullptr);

    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(all, hosts.data());
    if (http) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", http);
    if (https) webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", https);
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

}  // namespace fw::detail::gtk
