/*
 * Turns accelerator text such as "shift+cmdorctrl+s" into an Accelerator record, and prints one
 * back in a fixed form. Parsing splits the text at each '+'; every token but the last must be a
 * modifier, matched without regard to case, with several spellings per flag and each flag set at
 * most once. The last token is the key, resolved by key_name. canonical_text writes the modifiers
 * in the order Ctrl, Alt, Shift, Super, so that example comes out as "Ctrl+Shift+S".
 */
#include "core/menu_accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace fw::detail {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Lower-case spelling → canonical key name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kNamedKeys{{
    {"space", "Space"},
    {"tab", "Tab"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"plus", "Plus"},
    {"minus", "Minus"},
    {"comma", "Comma"},
    {"period", "Period"},
    {"slash", "Slash"},
    {"backslash", "Backslash"},
    {"semicolon", "Semicolon"},
    {"quote", "Quote"},
    {"backquote", "Backquote"},
    {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"},
    {"equal", "Equal"},
    {"printscreen", "PrintScreen"},
}};

Result<std::string> key_name(std::string_view token) {
    // A lone letter or digit is upper-cased ("s" gives "S"); a lone symbol such as "," falls
    // through, finds no table entry and is refused, so it must be spelled "comma".
    if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) {
        return std::string(1,
                           static_cast<char>(std::toupper(static_cast<unsigned char>(token[0]))));
    }
    auto l = lower(token);
    if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' &&
        std::all_of(l.begin() + 1, l.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // At most two digits reach stoi, so it cannot overflow; "f05" gives "F5", while "f0" and
        // "f25" fall through to the table and are refused.
        int n = std::stoi(l.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    for (auto [spelling, name] : kNamedKeys) {
        if (l == spelling) return std::string(name);
    }
    return fail("unknown key \"" + std::string(token) + "\"");
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto bad = [&](const std::string& why) {
        return fail("invalid accelerator \"" + std::string(text) + "\": " + why);
    };
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (;;) {
        auto plus = text.find('+', start);
        // With no '+' left, npos as the length takes the rest of the text.
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator out;
    // Stops before the last token, which is always the key.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto m = lower(tokens[i]);
        bool* flag = nullptr;
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" ||
            m == "cmdorcontrol" || m == "commandorctrl") {
            flag = &out.ctrl;
        } else if (m == "alt" || m == "option" || m == "altgr") {
            flag = &out.alt;
        } else if (m == "shift") {
            flag = &out.shift;
        } else if (m == "super" || m == "meta" || m == "cmd" || m == "command") {
            flag = &out.super;
        } else if (m.empty()) {
            // "Ctrl++" splits into "Ctrl", "" and "", so the empty middle part lands here; the
            // plus key must be written "plus".
            return bad("an empty part");
        } else {
            return bad("unknown modifier \"" + std::string(tokens[i]) + "\"");
        }
        // Spellings share flags, so "ctrl+cmdorctrl+s" is refused as a repeat.
        if (*flag) return bad("modifier \"" + std::string(tokens[i]) + "\" given twice");
        *flag = true;
    }
    // Catches trailing '+' ("Ctrl+") and empty text, which splits into one empty token.
    if (tokens.back().empty()) return bad("no key");
    auto key = key_name(tokens.back());
    if (!key) return bad(key.error().text());
    out.key = std::move(*key);
    return out;
}

std::string canonical_text(const Accelerator& a) {
    std::string out;
    if (a.ctrl) out += "Ctrl+";
    if (a.alt) out += "Alt+";
    if (a.shift) out += "Shift+";
    if (a.super) out += "Super+";
    return out + a.key;
}

}  // namespace fw::detail
