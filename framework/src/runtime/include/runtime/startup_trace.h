#pragma once

#include <string_view>

namespace fw::detail {

// Start-up milestones, written at debug level under "fw::startup" so that the time between them
// can be read from the log: each record carries the milliseconds since the program was loaded
// and the monotonic clock's reading, which a measuring parent can set against its own.
inline constexpr std::string_view kStartupTarget = "fw::startup";

void startup_mark(std::string_view what);

}  // namespace fw::detail
