/*
 * Reads an endpoint's JSON release description into a Release and orders semantic versions.
 * read_manifest requires a "version" that parses as a semantic version and takes optional "notes"
 * and "pub_date". It reads "url" and "signature" from the target's entry when a "platforms" object
 * exists, and from the top level otherwise. compare_versions orders major, minor and patch
 * numerically, then orders pre-release tags identifier by identifier.
 */
#include "manifest.h"

#include <charconv>

#include "framework/config_readers.h"

namespace fw::plugins::updater {

namespace {

Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    // A null counts as absent, so "notes": null gives no notes rather than an error.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return fail(std::string("\"") + name + "\" must be a string, found " + it->type_name());
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const nlohmann::json& object, const char* name) {
    auto text = optional_text(object, name);
    if (!text) return std::unexpected(text.error());
    if (!*text) return fail(std::string("\"") + name + "\" is missing");
    return std::move(**text);
}

// Splits on dots: "rc.1" gives "rc" and "1". "a..b" keeps an empty middle identifier, while a
// trailing dot adds none.
std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto dot = text.find('.');
        out.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

std::optional<std::uint64_t> numeric(std::string_view id) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    // Only a complete run of digits counts: "01" is 1, while "", "1a", "-1" and values beyond 64
    // bits are compared as text.
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return n;
}

int compare_pre_release(std::string_view a, std::string_view b) {
    // A version without a pre-release outranks every pre-release of it.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    auto ia = identifiers(a);
    auto ib = identifiers(b);
    // Numeric identifiers rank below text ones, and text compares byte by byte: "alpha.1" <
    // "alpha.beta", and "beta.2" < "beta.11".
    for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
        auto na = numeric(ia[i]);
        auto nb = numeric(ib[i]);
        if (na && nb) {
            if (*na != *nb) return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1;
        } else if (int c = ia[i].compare(ib[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (ia.size() == ib.size()) return 0;
    // When all common identifiers are equal, the shorter list ranks lower: "rc" < "rc.1".
    return ia.size() < ib.size() ? -1 : 1;
}

}  // namespace

int compare_versions(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return compare_pre_release(a.pre_release, b.pre_release);
}

Result<Release> read_manifest(std::string_view body, std::string_view target) {
    // Parsing without exceptions yields a discarded value for malformed JSON instead of throwing.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return fail("the answer is not JSON");
    if (!json.is_object())
        return fail(std::string("the answer must be a JSON object, found ") + json.type_name());
    Release release;
    auto version = required_text(json, "version");
    if (!version) return std::unexpected(version.error());
    auto semver = parse_semver(*version);
    if (!semver) return fail("\"version\" is not a semantic version: " + semver.error().text());
    release.version = std::move(*version);
    release.semver = std::move(*semver);
    auto notes = optional_text(json, "notes");
    if (!notes) return std::unexpected(notes.error());
    release.notes = std::move(*notes);
    auto date = optional_text(json, "pub_date");
    if (!date) return std::unexpected(date.error());
    release.pub_date = std::move(*date);

    // Without "platforms", url and signature are read from the top-level object itself.
    const nlohmann::json* entry = &json;
    if (auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object())
            return fail(std::string("\"platforms\" must be an object, found ") +
                        platforms->type_name());
        auto it = platforms->find(std::string(target));
        if (it == platforms->end())
            return fail("\"platforms\" has no entry for \"" + std::string(target) + "\"");
        if (!it->is_object())
            return fail("\"platforms\".\"" + std::string(target) + "\" must be an object");
        entry = &*it;
    }
    auto url = required_text(*entry, "url");
    if (!url) return std::unexpected(url.error());
    auto parsed = parse_url(*url);
    if (!parsed) return fail("\"url\" is not a URL: " + parsed.error().text());
    auto signature = required_text(*entry, "signature");
    if (!signature) return std::unexpected(signature.error());
    release.url = std::move(*parsed);
    release.signature = std::move(*signature);
    // The JSON is moved only after url and signature are read, because entry may point into it.
    release.raw = std::move(json);
    return release;
}

}  // namespace fw::plugins::updater
