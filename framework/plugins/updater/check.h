#pragma once

// Asks the configured endpoints, in order, for the release that follows the running version.

#include <optional>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/error.h"
#include "framework/http.h"
#include "framework/task.h"
#include "manifest.h"

namespace fw::plugins::updater {

struct CheckRequest {
    std::vector<std::string> endpoints;
    std::string target;        // fills "{{target}}"
    std::string arch;          // fills "{{arch}}"
    std::string platform_key;  // the manifest's "platforms" entry to read
    SemVer current;
    HttpFetchOptions http;
};

// The endpoint with its "{{target}}", "{{arch}}" and "{{current_version}}" filled in, each value
// percent-encoded as one path segment.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// The first endpoint that answers with a readable release decides: that release when it is newer
// than the running version, else none. An endpoint that fails, answers 204 or answers something
// unreadable passes the question on to the next. When none gave a release, a 204 from any means
// there is no update; otherwise the error names every endpoint's failure.
Task<Result<std::optional<Release>>> check_for_release(const HttpClient& client,
                                                       CheckRequest request);

}  // namespace fw::plugins::updater
