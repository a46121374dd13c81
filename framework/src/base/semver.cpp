/*
 * Reads a semantic version by peeling off, in order, the build metadata after the first '+', then
 * the pre-release after the first '-' of what is left, then three dot-separated numbers; to_string
 * joins the parts back. Splitting at '+' first keeps a '-' inside the build metadata, as in
 * "1.0.0+a-b", from being taken as a pre-release. For "1.2.3-rc.1+b.5" the fields are 1, 2, 3,
 * "rc.1" and "b.5".
 */
#include <charconv>
#include <vector>

#include "framework/config_readers.h"

namespace fw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> read_number(std::string_view part, std::string_view what) {
    if (part.empty()) return fail("empty " + std::string(what) + " version number");
    for (char c : part) {
        if (!is_digit(c)) {
            return fail("unexpected character '" + std::string(1, c) + "' in " + std::string(what) +
                        " version number");
        }
    }
    // "0" alone is allowed, "01" is not.
    if (part.size() > 1 && part.front() == '0') {
        return fail("invalid leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Only overflow can fail here, since every character is a digit: "18446744073709551616" is
    // refused.
    if (ec != std::errc{} || end != part.data() + part.size()) {
        return fail("value of " + std::string(what) + " version number exceeds u64");
    }
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of the pre-release may not
// carry leading zeros.
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
    // A lone "+" or "-" with nothing after it fails here.
    if (text.empty()) return fail("empty identifier segment in " + std::string(what));
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        auto ident = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (ident.empty()) return fail("empty identifier segment in " + std::string(what));
        bool numeric = true;
        for (char c : ident) {
            if (!is_ident_char(c)) {
                return fail("unexpected character '" + std::string(1, c) + "' in " +
                            std::string(what));
            }
            numeric = numeric && is_digit(c);
        }
        // Applied only to the pre-release; build metadata may carry identifiers like "001".
        if (numeric_rule && numeric && ident.size() > 1 && ident.front() == '0') {
            return fail("invalid leading zero in " + std::string(what) + " identifier");
        }
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    SemVer version;
    auto core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        auto build = core.substr(plus + 1);
        if (auto r = check_identifiers(build, "build metadata", false); !r)
            return std::unexpected(r.error());
        version.build_metadata = std::string(build);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        auto pre = core.substr(dash + 1);
        if (auto r = check_identifiers(pre, "pre-release", true); !r)
            return std::unexpected(r.error());
        version.pre_release = std::string(pre);
        core = core.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    const char* names[] = {"major", "minor", "patch"};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.', start);
        bool last = i == 2;
        // A missing dot names the next part: "1" fails while parsing minor, "1.2" while parsing
        // patch.
        if (!last && dot == std::string_view::npos) {
            return fail("unexpected end of input while parsing " + std::string(names[i + 1]) +
                        " version number");
        }
        if (last && dot != std::string_view::npos) {
            return fail("unexpected character '.' after patch version number");
        }
        auto part = core.substr(start, last ? std::string_view::npos : dot - start);
        auto n = read_number(part, names[i]);
        if (!n) return std::unexpected(n.error());
        *fields[i] = *n;
        start = dot + 1;
    }
    return version;
}

std::string to_string(const SemVer& v) {
    std::string out =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre_release.empty()) out += "-" + v.pre_release;
    // Empty pre-release and build metadata leave no '-' or '+'.
    if (!v.build_metadata.empty()) out += "+" + v.build_metadata;
    return out;
}

}  // namespace fw
