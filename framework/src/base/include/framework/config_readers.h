#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.h"
#include "framework/semver.h"
#include "framework/window_settings.h"

// Readers of the configuration's written forms. The framework reads with them, and a
// configuration generator checks its files with the same ones.
namespace fw {

// One window's settings from a JSON object. Every key takes its default when not given; a key may
// also be written in its hyphenated form ("min-width"). Any other key is refused by name, as is a
// key given twice under its two names.
Result<WindowSettings> read_window_settings(const nlohmann::json& record);

// The accepted names of the window settings, each key followed by its other names.
const std::vector<std::vector<std::string_view>>& window_setting_names();

// A window address: http(s) URLs are external, other URLs use a custom protocol, anything that is
// not a URL is a path relative to the front-end location.
WindowUrl read_window_url(std::string_view text);

// An absolute URL, returned in normalised form (lower-case scheme and host, "/" for an empty path
// after an authority).
Result<std::string> parse_url(std::string_view text);

// A semantic version: MAJOR.MINOR.PATCH with an optional "-pre.release" and "+build.metadata".
Result<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

}  // namespace fw
