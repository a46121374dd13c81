#pragma once

// The update server's answer: a JSON release description with the version, notes, publication
// date, and the download address and signature for each target, either under "platforms" or
// flat for a server that answers per target.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/context.h"
#include "framework/error.h"

namespace fw::plugins::updater {

struct Release {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

// Reads the release for the target ("linux-x86_64") from the answer's body.
Result<Release> read_manifest(std::string_view body, std::string_view target);

// Semantic-version precedence: <0, 0 or >0 as a is older than, as old as or newer than b. Build
// metadata takes no part.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace fw::plugins::updater
