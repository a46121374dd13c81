/*
 * Checks GlobPattern, the matcher behind the window patterns in access grants. compile reports a
 * bad pattern as a result value, while the constructor throws std::invalid_argument, and matches
 * compares against the whole text.
 */
#include <gtest/gtest.h>

#include "framework/access.h"

namespace {

// Each row gives a pattern, a text and the expected answer. The rows pin these behaviours:
// matching is anchored at both ends ("main" misses "main2" and "xmain"), letters are
// case-sensitive, and "*" matches the empty text. "?" and bracket classes consume one whole
// multi-byte character. A bracket class never matches a stray byte, whether negated or not.
TEST(AclGlob, MatchesTheWholeTextCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"", "", true},
        {"main*", "main2", true},
        {"main*", "main", true},
        {"*", "", true},
        {"*-view", "side-view", true},
        {"*-view", "side-view2", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"**x", "abx", true},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"m?in", "m\xc3\xa4in", true},  // one character, two bytes
        {"m??in", "m\xc3\xa4in", false},
        {"win[0-9]", "win7", true},
        {"win[0-9]", "winx", false},
        {"win[!0-9]", "winx", true},
        {"win[!0-9]", "win7", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"https://*.example.org/*", "https://app.example.org/page", true},
        {"https://*.example.org/*", "https://example.org.evil/x", false},
        {"m?in", "m\xffin", true},  // a stray byte is one character
        {"m[a-z]in", "m\xffin", false},
        {"m[!a-z]in", "m\xffin", false},
    };
    for (const auto& c : cases) {
        auto pattern = fw::GlobPattern::compile(c.pattern);
        // ASSERT rather than EXPECT, so matches is never called on a pattern that failed to
        // compile.
        ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().text();
        EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " on " << c.text;
    }
}

// Covers an unclosed class, a negation with nothing after it, a trailing escape, a reversed range
// and a stray byte. Each must be refused by both the result-returning entry point and the throwing
// one.
TEST(AclGlob, RefusesPatternsThatDoNotCompile) {
    for (const char* bad : {"[abc", "[!", "trailing\\", "[z-a]", "bad\xff"}) {
        auto pattern = fw::GlobPattern::compile(bad);
        EXPECT_FALSE(pattern) << bad;
        EXPECT_THROW(fw::GlobPattern{bad}, std::invalid_argument) << bad;
    }
}

}  // namespace
