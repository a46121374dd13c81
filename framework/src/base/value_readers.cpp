/*
 * Checks a JSON value's type and range and converts it, refusing through expected with a message
 * naming the wanted shape and the type found. The integer readers also take floats with a whole
 * value up to 2^53, where a double holds every integer exactly; the byte reader takes integers
 * only. as_colour and as_byte_list build on as_byte, as_u32 on as_u64.
 */
#include "framework/value_readers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace fw::readers {

using json = nlohmann::json;

std::unexpected<Error> expected(std::string_view what, const json& found) {
    // For example "expected a boolean, found string".
    return fail("expected " + std::string(what) + ", found " + found.type_name());
}

Result<double> as_number(const json& v) {
    if (!v.is_number()) return expected("a number", v);
    // Any number, integer or float.
    return v.get<double>();
}

Result<bool> as_flag(const json& v) {
    if (!v.is_boolean()) return expected("a boolean", v);
    return v.get<bool>();
}

Result<std::string> as_text(const json& v) {
    if (!v.is_string()) return expected("a string", v);
    return v.get<std::string>();
}

Result<std::uint8_t> as_byte(const json& v) {
    // Non-negative integers may be held as unsigned or as signed, so both kinds are checked.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) {
        return static_cast<std::uint8_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= 255) {
        return static_cast<std::uint8_t>(v.get<std::int64_t>());
    }
    // A float such as 3.0, and integers such as 256 or -1, are refused with their text, as in
    // "found 256".
    if (v.is_number()) return fail("expected an integer from 0 to 255, found " + v.dump());
    return expected("an integer from 0 to 255", v);
}

Result<std::array<std::uint8_t, 4>> as_colour(const json& v) {
    if (v.is_string()) {
        auto text = v.get<std::string>();
        // Skips the '#'; an empty text stays empty and fails the shape test.
        auto hex = std::string_view(text).substr(text.empty() ? 0 : 1);
        bool shape = !text.empty() && text[0] == '#' &&
                     (hex.size() == 3 || hex.size() == 4 || hex.size() == 6 || hex.size() == 8) &&
                     std::ranges::all_of(hex, [](unsigned char c) { return std::isxdigit(c); });
        if (!shape)
            return fail("expected a colour \"#rgb\", \"#rgba\", \"#rrggbb\" or \"#rrggbbaa\"");
        // Short forms use one doubled digit per channel: "#abc" gives 170, 187, 204, 255 and
        // "#abcd" sets alpha to 221.
        std::size_t digits = hex.size() <= 4 ? 1 : 2;
        std::array<std::uint8_t, 4> out{0, 0, 0, 255};
        for (std::size_t i = 0; i * digits < hex.size(); ++i) {
            auto part = std::string(hex.substr(i * digits, digits));
            if (digits == 1) part += part;
            // stoul cannot fail here, since the shape test let only hex digits through.
            out[i] = static_cast<std::uint8_t>(std::stoul(part, nullptr, 16));
        }
        return out;
    }
    if (v.is_array()) {
        // A fourth component is alpha, else alpha stays 255; each component must be an integer
        // from 0 to 255.
        if (v.size() != 3 && v.size() != 4) return fail("expected 3 or 4 colour components");
        std::array<std::uint8_t, 4> out{0, 0, 0, 255};
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto b = as_byte(v[i]);
            if (!b) return std::unexpected(b.error());
            out[i] = *b;
        }
        return out;
    }
    return expected("a colour (a \"#rrggbb\" text or an array of bytes)", v);
}

Result<std::uint64_t> as_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 3.0 gives 3, while 2.5 and 1e300 are refused.
        if (d >= 0 && d <= 9007199254740992.0 &&
            d == static_cast<double>(static_cast<std::uint64_t>(d)))
            return static_cast<std::uint64_t>(d);
    }
    return expected("a non-negative integer", v);
}

Result<std::uint32_t> as_u32(const json& v) {
    auto n = as_u64(v);
    // Type errors and values above the range get the same message.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
        return expected("an integer from 0 to 4294967295", v);
    }
    return static_cast<std::uint32_t>(*n);
}

Result<std::int64_t> as_i64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    // Unsigned values above the largest int64 are refused.
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // -4.0 gives -4.
        if (std::abs(d) <= 9007199254740992.0 &&
            d == static_cast<double>(static_cast<std::int64_t>(d)))
            return static_cast<std::int64_t>(d);
    }
    return expected("an integer", v);
}

Result<std::vector<std::string>> as_text_list(const json& v) {
    if (!v.is_array()) return expected("an array of strings", v);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // The error names the offending element's type, not the array's.
        if (!e.is_string()) return expected("an array of strings", e);
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<std::vector<std::uint8_t>> as_byte_list(const json& v) {
    if (!v.is_array()) return expected("an array of bytes", v);
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto b = as_byte(e);
        if (!b) return std::unexpected(b.error());
        out.push_back(*b);
    }
    return out;
}

// Never fails.
Result<json> as_any(const json& v) { return v; }

}  // namespace fw::readers
