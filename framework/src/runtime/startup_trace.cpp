/*
 * Writes start-up milestones as debug records under the start-up target, timed with
 * CLOCK_MONOTONIC. Each record gives the milliseconds since a reading taken at static
 * initialisation, together with the raw clock value.
 */
#include "runtime/startup_trace.h"

#include <time.h>

#include "framework/log.h"

namespace fw::detail {

namespace {

double monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 500000 ns gives 2000.5 ms.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Taken while the program is loaded, before main runs.
const double kLoadedAt = monotonic_ms();

}  // namespace

void startup_mark(std::string_view what) {
    // Checked first so that no clock reading or formatting happens when the target is off.
    if (!log_enabled(Level::Debug, kStartupTarget)) return;
    double now = monotonic_ms();
    log_record(Level::Debug, kStartupTarget,
               fmt::format("{:8.1f} ms (monotonic {:.3f}): {}", now - kLoadedAt, now, what));
}

}  // namespace fw::detail
