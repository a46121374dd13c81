/*
 * Builds the address a window's page opens and the folders the web engine keeps data in, from the
 * front-end location and the environment.
 */
#include "base/page_address.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <filesystem>

namespace fw::detail {

std::string app_protocol_base() { return std::string(kAppProtocol) + "://localhost/"; }

std::string resolve_page_address(const WindowUrl& url,
                                 const std::optional<std::string>& frontend_location) {
    if (url.kind != WindowUrl::Kind::AppRelative) return url.text;
    std::string base = app_protocol_base();
    // A front-end location that is no absolute URI, such as a folder path, leaves the app protocol
    // as the base.
    if (frontend_location) {
        if (auto parsed = boost::urls::parse_absolute_uri(*frontend_location); parsed) {
            base = *frontend_location;
        }
    }
    if (url.text == "index.html") return base;
    auto base_url = boost::urls::parse_uri(base);
    auto ref = boost::urls::parse_uri_reference(url.text);
    if (!base_url || !ref) return base;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base_url, *ref, resolved)) return base;
    return std::string(resolved.buffer());
}

std::optional<std::string> user_data_home() {
    // XDG_DATA_HOME counts only when absolute; an empty or relative value falls through to HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && *home) {
        return (std::filesystem::path(home) / ".local" / "share").string();
    }
    return std::nullopt;
}

std::string web_data_directory(const std::string& identifier) {
    auto base = user_data_home();
    // With no data folder the result is relative, "./" followed by the identifier.
    return (std::filesystem::path(base ? *base : ".") / identifier).string();
}

}  // namespace fw::detail
