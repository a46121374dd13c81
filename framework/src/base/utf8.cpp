/*
 * Decodes UTF-8 one character at a time; validation and the display form both walk the text with
 * decode_utf8 and step by each character's length.
 */
#include "base/utf8.h"

namespace fw::detail {

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t min = 0;
    // The lead byte gives the length and its payload bits; min is the smallest code point that
    // length may carry, so overlong forms such as C0 80 fail.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return {lead, 1, false};
    }
    // A sequence cut off by the end of the text is invalid.
    if (pos + length > text.size()) return {lead, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return {lead, 1, false};
        code = (code << 6) | (next & 0x3F);
    }
    // "é" as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9; surrogates and values past U+10FFFF are
    // refused.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {lead, 1, false};
    }
    return {code, length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = decode_utf8(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

std::string displayable_utf8(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes) + 3);
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = decode_utf8(text, pos);
        // An invalid byte becomes the three-byte U+FFFD but advances only one byte.
        const std::string_view piece = c.valid ? text.substr(pos, c.length) : "\xEF\xBF\xBD";
        // The limit is checked before the three-byte ellipsis is added, so the result can reach
        // max_bytes + 3 bytes; with max_bytes 0 a non-empty text gives just the ellipsis.
        if (out.size() + piece.size() > max_bytes) {
            out += "\xE2\x80\xA6";
            break;
        }
        out += piece;
        pos += c.length;
    }
    return out;
}

}  // namespace fw::detail
