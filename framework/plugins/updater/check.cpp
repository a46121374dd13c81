#include "check.h"

#include "framework/config_readers.h"

namespace fw::plugins::updater {

namespace {

// A release description is small; anything longer is not one.
constexpr std::size_t kMaxManifestBytes = 4u << 20;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{current_version}}", current_version);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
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
    if (request.endpoints.empty()) co_return fail("no update endpoint is configured");
    co_return fail("no update endpoint gave a valid answer (" + failures + ")");
}

}  // namespace fw::plugins::updater
