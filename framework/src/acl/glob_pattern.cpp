/*
 * Compiles a glob text into a list of units (one literal character, any one character, any run, or
 * a character class) and matches whole subject texts against them, reading pattern and subject
 * alike as UTF-8. A pattern with no wildcard or class keeps its unescaped text, so matching it is
 * a plain string comparison. Otherwise matching walks units and subject characters together,
 * remembering the last run so that a mismatch can retry with that run one character longer.
 * Subject bytes that start no valid sequence are moved above the Unicode range, so only "?" and
 * "*" match them.
 */
#include <stdexcept>

#include "base/utf8.h"
#include "framework/access.h"

namespace fw {

namespace {

// Bytes that start no valid sequence are kept as characters no pattern character can equal.
constexpr char32_t kInvalidByteBase = 0x110000;

// Returns the character at `pos` and its byte length through `length`. An invalid byte 0xFF
// becomes 0x1100FF, which no pattern code can equal because compile rejects invalid UTF-8.
char32_t subject_char(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto c = detail::decode_utf8(text, pos);
    length = c.length;
    return c.valid ? c.code : kInvalidByteBase + static_cast<unsigned char>(text[pos]);
}

}  // namespace

// Delegates to compile and moves the compiled units into this object.
GlobPattern::GlobPattern(std::string_view text) {
    auto compiled = compile(text);
    if (!compiled) throw std::invalid_argument(compiled.error().text());
    *this = std::move(*compiled);
}

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
    const auto error = [&](std::string_view why) {
        return fail("invalid glob pattern \"" + detail::displayable_utf8(text, 200) +
                    "\": " + std::string(why));
    };
    // Checking the whole text up front lets `next` decode without testing each sequence for
    // validity.
    if (!detail::is_valid_utf8(text)) return error("not valid UTF-8");
    GlobPattern pattern;
    pattern.text_ = std::string(text);
    const auto next = [&](std::size_t& pos) {
        const auto c = detail::decode_utf8(text, pos);
        pos += c.length;
        return c.code;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next(pos);
        Unit unit;
        if (c == '*') {
            pattern.literal_ = false;
            // Consecutive runs match what one run matches.
            if (!pattern.units_.empty() && pattern.units_.back().kind == Unit::Kind::AnyRun)
                continue;
            unit.kind = Unit::Kind::AnyRun;
        } else if (c == '?') {
            pattern.literal_ = false;
            unit.kind = Unit::Kind::AnyOne;
        } else if (c == '\\') {
            if (pos >= text.size()) return error("ends in an unfinished escape");
            const std::size_t escaped = pos;
            unit.code = next(pos);
            // The escape is stored without its backslash, so "a\*" stays literal with literal text
            // "a*".
            pattern.literal_text_ += text.substr(escaped, pos - escaped);
        } else if (c == '[') {
            pattern.literal_ = false;
            unit.kind = Unit::Kind::Class;
            // "!" only negates directly after "["; anywhere else it is a member.
            if (pos < text.size() && text[pos] == '!') {
                unit.negated = true;
                ++pos;
            }
            bool first = true;
            bool closed = false;
            while (pos < text.size()) {
                // A "]" that comes first is a member, so "[]a]" matches "]" or "a", and "[!]]"
                // matches anything but "]".
                if (text[pos] == ']' && !first) {
                    ++pos;
                    closed = true;
                    break;
                }
                first = false;
                char32_t low = next(pos);
                if (low == '\\') {
                    // Leaves `closed` false, so a class ending in "\" reports as unclosed.
                    if (pos >= text.size()) break;
                    low = next(pos);
                }
                char32_t high = low;
                // A "-" just before "]" is a member: "[a-]" holds "a" and "-".
                if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
                    ++pos;
                    high = next(pos);
                    if (high == '\\') {
                        if (pos >= text.size()) break;
                        high = next(pos);
                    }
                    if (high < low) return error("has a range that runs backwards");
                }
                unit.ranges.emplace_back(low, high);
            }
            if (!closed) return error("has an unclosed \"[\"");
        } else {
            unit.code = c;
            pattern.literal_text_ += text.substr(start, pos - start);
        }
        pattern.units_.push_back(std::move(unit));
    }
    // The literal text is useful only for an all-literal pattern; otherwise it holds a partial
    // text.
    if (!pattern.literal_) pattern.literal_text_.clear();
    return pattern;
}

bool GlobPattern::unit_matches(const Unit& unit, char32_t code) {
    switch (unit.kind) {
        case Unit::Kind::Char:
            return unit.code == code;
        case Unit::Kind::AnyOne:
            return true;
        case Unit::Kind::Class: {
            bool in = false;
            for (const auto& [low, high] : unit.ranges) {
                if (code >= low && code <= high) {
                    in = true;
                    break;
                }
            }
            // Invalid bytes belong to no class, negated or not.
            return code < kInvalidByteBase && in != unit.negated;
        }
        case Unit::Kind::AnyRun:
            // Runs never match here; `matches` handles them without consuming a character.
            break;
    }
    return false;
}

bool GlobPattern::matches(std::string_view text) const {
    if (literal_) return text == literal_text_;
    // Greedy matching that, on a mismatch, lets the last run swallow one more character; each
    // unit other than a run takes exactly one character, so this never needs to go further back.
    std::size_t unit = 0;
    std::size_t pos = 0;
    // `units_.size()` marks that no run has been seen yet, so a mismatch fails at once.
    std::size_t star_unit = units_.size();
    std::size_t star_pos = 0;
    while (pos < text.size()) {
        if (unit < units_.size() && units_[unit].kind == Unit::Kind::AnyRun) {
            star_unit = unit++;
            star_pos = pos;
            continue;
        }
        std::size_t length = 1;
        const char32_t code = subject_char(text, pos, length);
        if (unit < units_.size() && unit_matches(units_[unit], code)) {
            ++unit;
            pos += length;
            continue;
        }
        if (star_unit == units_.size()) return false;
        unit = star_unit + 1;
        // Decodes the character at `star_pos` again only to learn its length, so that the run
        // grows by one whole character. For "a*b" on "axb", "x" fails against "b", the run takes
        // "x", and "b" then matches.
        subject_char(text, star_pos, length);
        star_pos += length;
        pos = star_pos;
    }
    while (unit < units_.size() && units_[unit].kind == Unit::Kind::AnyRun) ++unit;
    return unit == units_.size();
}

}  // namespace fw
