/*
 * A parsed semantic version; equality compares all five fields, build metadata included.
 */
#pragma once

#include <cstdint>
#include <string>

namespace fw {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;
    bool operator==(const SemVer&) const = default;
};

}  // namespace fw
