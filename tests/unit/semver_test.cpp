/*
 * Checks parse_semver and to_string. Valid versions must keep their major, minor, patch,
 * pre-release and build parts and print back exactly as given. Malformed ones must be refused with
 * a non-empty message.
 */
#include <gtest/gtest.h>

#include "framework/config_readers.h"

namespace {

TEST(SemVer, ProductVersionComparesEqualAndDisplaysAsWritten) {
    auto v = fw::parse_semver("0.5.0");
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(*v, (fw::SemVer{0, 5, 0, "", ""}));
    EXPECT_EQ(fw::to_string(*v), "0.5.0");
}

TEST(SemVer, ValidVersionsKeepEveryPart) {
    struct Case {
        const char* text;
        fw::SemVer expected;
    };
    // The last case is 2^64−1, the largest 64-bit unsigned value; the invalid list pairs it with
    // one past it.
    const Case cases[] = {
        {"1.2.3", {1, 2, 3, "", ""}},
        {"10.20.30-alpha.1", {10, 20, 30, "alpha.1", ""}},
        {"1.0.0+build.5", {1, 0, 0, "", "build.5"}},
        {"1.0.0-rc.1+sha.0badc0de", {1, 0, 0, "rc.1", "sha.0badc0de"}},
        {"0.0.0-x-y-z.--", {0, 0, 0, "x-y-z.--", ""}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},  // build metadata may have leading zeros
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        auto v = fw::parse_semver(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text();
        EXPECT_EQ(*v, c.expected) << c.text;
        // Printing must give back the input text exactly, so no part is normalised.
        EXPECT_EQ(fw::to_string(*v), c.text);
    }
}

TEST(SemVer, InvalidVersionsAreRefused) {
    // Covers missing or extra parts, leading zeros in numeric parts and in numeric pre-release
    // identifiers, empty identifiers, characters outside letters, digits and hyphen, surrounding
    // spaces, a leading sign and a major value past the 64-bit range.
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3+",
          "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "1..3", "-1.2.3",
          "18446744073709551616.0.0"}) {
        auto v = fw::parse_semver(text);
        EXPECT_FALSE(v.has_value()) << "accepted \"" << text << "\"";
        // error() is only called on a failed result.
        if (!v) {
            EXPECT_FALSE(v.error().text().empty());
        }
    }
}

}  // namespace
