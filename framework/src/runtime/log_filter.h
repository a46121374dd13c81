#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/log.h"

namespace fw::detail {

// A parsed level filter: directives "level" or "target=level", comma-separated. The directive
// with the longest target that covers a record's target decides; a target covers itself and
// every "::" sub-target. "off" lets nothing through. A target no directive covers is off;
// an empty filter lets errors through.
class LogFilter {
  public:
    static LogFilter parse(std::string_view spec);
    bool enabled(Level level, std::string_view target) const;

  private:
    struct Directive {
        std::string target;          // empty: every target
        std::optional<Level> level;  // none: off
    };
    std::vector<Directive> directives_;
};

std::optional<std::optional<Level>> parse_level(std::string_view text);

}  // namespace fw::detail
