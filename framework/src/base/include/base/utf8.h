#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace fw::detail {

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

// Decodes the character at `pos` (which must be inside `text`). A byte that starts no valid,
// shortest-form sequence of a scalar value is reported invalid with length 1.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// `text` as valid UTF-8 of at most about `max_bytes` bytes: invalid bytes become U+FFFD and a
// longer text is cut at a character boundary and ends in "…".
std::string displayable_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace fw::detail
