/*
 * Builds each update endpoint's URL from its placeholders and asks the endpoints in turn for a
 * release description. The first endpoint that answers readably decides the outcome. fill_endpoint
 * percent-encodes every value before it is substituted. check_for_release fetches the text with a
 * size cap, reads it with read_manifest and compares its version with the running one. Each
 * endpoint's failure is collected into one message, so the final error names every endpoint that
 * was tried.
 */
#include "check.h"

#include "framework/config_readers.h"

namespace fw::plugins::updater {

namespace {

// A release description is small; anything longer is not one.
constexpr std::size_t kMaxManifestBytes = 4u << 20;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // Searching resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The value as one path segment: every byte but the unreserved ones percent-encoded, and the
// dots too where the whole value would otherwise be a "." or ".." segment.
std::string path_segment(std::string_view value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    // Dots are encoded only when they make up the whole value: "1.2.0" stays as it is, while ".."
    // becomes "%2E%2E".
    bool dot_segment = value == "." || value == "..";
    std::string out;
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                          (c == '.' && !dot_segment);
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Two upper-case hex digits of the byte follow the percent sign: "/" (0x2F) gives
            // "%2F", so "a/b" is filled as "a%2Fb".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    // The target is the page's to choose: filled in as it is, it could change the path.
    std::string url(endpoint);
    // Encoded values contain no braces, so a value filled in here cannot form a placeholder that a
    // later replacement would expand.
    replace_all(url, "{{current_version}}", path_segment(current_version));
    replace_all(url, "{{target}}", path_segment(target));
    replace_all(url, "{{arch}}", path_segment(arch));
    return url;
}

Task<Result<std::optional<Release>>> check_for_release(const HttpClient& client,
                                                       CheckRequest request) {
    auto current = to_string(request.current);
    bool no_content = false;
    std::string failures;
    for (const auto& endpoint : request.endpoints) {
        auto url = fill_endpoint(endpoint, request.target, request.arch, current);
        auto answer = co_await http_get_text(client, url, request.http, kMaxManifestBytes);
        std::string why;
        if (!answer) {
            why = answer.error().text();
        } else if (answer->status == 204) {
            no_content = true;
            continue;
        } else if (answer->status < 200 || answer->status > 299) {
            why = "answered " + status_display(answer->status);
        } else if (auto release = read_manifest(answer->body, request.platform_key); !release) {
            why = "not a valid release description: " + release.error().text();
        } else if (compare_versions(release->semver, request.current) > 0) {
            co_return std::optional<Release>(std::move(*release));
        } else {
            co_return std::optional<Release>{};
        }
        failures += (failures.empty() ? "" : "; ") + url + ": " + why;
    }
    if (no_content) co_return std::optional<Release>{};
    // With no endpoints the loop never runs and the failure list stays empty, so this case gets
    // its own message.
    if (request.endpoints.empty()) co_return fail("no update endpoint is configured");
    co_return fail("no update endpoint gave a valid answer (" + failures + ")");
}

}  // namespace fw::plugins::updater
