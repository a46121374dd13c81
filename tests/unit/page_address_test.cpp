/*
 * Table tests of resolve_page_address and is_valid_utf8. An app-relative window URL resolves under
 * the front-end location when one is given, and under the built-in app base otherwise, with
 * index.html mapping to the base itself. External and custom-protocol URLs come back unchanged.
 * The UTF-8 check accepts well-formed text and rejects truncated, overlong, surrogate and
 * out-of-range sequences and stray bytes.
 */
#include "base/page_address.h"

#include <gtest/gtest.h>

#include "framework/platform.h"

namespace {

using fw::WindowUrl;

TEST(PageAddress, AppRelativePathsResolveAgainstTheFrontEndLocation) {
    struct Case {
        WindowUrl url;
        // nullopt means no front-end location, which selects the built-in app base instead.
        std::optional<std::string> frontend;
        std::string expected;
    };
    const Case cases[] = {
        {{WindowUrl::Kind::AppRelative, "index.html"},
         "http://localhost:3579/",
         "http://localhost:3579/"},
        {{WindowUrl::Kind::AppRelative, "index.html"},
         "http://localhost:3579/app/",
         "http://localhost:3579/app/"},
        {{WindowUrl::Kind::AppRelative, "settings.html"},
         "http://localhost:3579/",
         "http://localhost:3579/settings.html"},
        {{WindowUrl::Kind::AppRelative, "index.html"}, std::nullopt, "app://localhost/"},
        {{WindowUrl::Kind::AppRelative, "about.html"}, std::nullopt, "app://localhost/about.html"},
        {{WindowUrl::Kind::External, "https://example.org/x"},
         "http://localhost:3579/",
         "https://example.org/x"},
        {{WindowUrl::Kind::CustomProtocol, "other://page"},
         "http://localhost:3579/",
         "other://page"},
    };
    for (const auto& c : cases) {
        // The URL text is printed on failure so the failing row can be told apart.
        EXPECT_EQ(fw::detail::resolve_page_address(c.url, c.frontend), c.expected) << c.url.text;
    }
}

TEST(Utf8, ValidatesLikeTheStandardSays) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xE2\x80\x94", true},       // em dash
        {"\xF0\x9F\x98\x80", true},   // emoji
        {"\xC3", false},              // truncated
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
