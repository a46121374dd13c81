/*
 * Reads URLs with Boost.URL: one reader normalises an absolute URL, the other sorts a window
 * address by its scheme.
 */
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "framework/config_readers.h"

namespace fw {

Result<std::string> parse_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) {
        return fail("invalid URL \"" + std::string(text) + "\": " + parsed.error().message());
    }
    boost::urls::url url(*parsed);
    url.normalize();
    // A location with an authority and no path names the root.
    if (url.has_authority() && url.encoded_path().empty()) url.set_path("/");
    return std::string(url.buffer());
}

WindowUrl read_window_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    // Texts like "index.html" or "/a/b" have no scheme and so count as app-relative paths.
    if (!parsed) return {WindowUrl::Kind::AppRelative, std::string(text)};
    auto scheme = parsed->scheme_id();
    bool web = scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https;
    return {web ? WindowUrl::Kind::External : WindowUrl::Kind::CustomProtocol, std::string(text)};
}

}  // namespace fw
