/*
 * Table test of LogFilter::parse and enabled, where each row gives a spec, a message level and
 * target, and the expected verdict. A bare level applies to every target, and an empty spec lets
 * errors through but not warnings. A target=level directive beats shorter directives that cover
 * the same target, and a target covers only names that continue with "::". Level names ignore case
 * and spaces, a bare target allows everything down to trace, and an unknown level leaves the rest
 * of the spec in force.
 */
#include "runtime/log_filter.h"

#include <gtest/gtest.h>

namespace {

using fw::Level;
using fw::detail::LogFilter;

// One row: spec is the directive text, and enabled is the verdict expected for a message at level
// from target.
struct FilterCase {
    const char* spec;
    Level level;
    const char* target;
    bool enabled;
};

TEST(LogFilter, DirectivesDecideByTheLongestCoveringTarget) {
    const FilterCase cases[] = {
        {"info", Level::Info, "orvantine", true},
        {"info", Level::Warn, "orvantine::server", true},
        {"info", Level::Debug, "orvantine::server", false},
        {"debug", Level::Debug, "orvantine::server", true},
        {"debug", Level::Trace, "orvantine", false},
        {"warn", Level::Info, "orvantine", false},
        {"off", Level::Error, "orvantine", false},
        {"", Level::Error, "orvantine", true},
        {"", Level::Warn, "orvantine", false},
        {"orvantine::server=debug", Level::Debug, "orvantine::server", true},
        {"orvantine::server=debug", Level::Info, "orvantine", false},
        {"orvantine::server=debug", Level::Error, "fw", false},
        {"info,orvantine::server=debug", Level::Debug, "orvantine::server", true},
        {"info,orvantine::server=debug", Level::Debug, "orvantine::tray", false},
        {"info,orvantine::server=debug", Level::Info, "orvantine::tray", true},
        {"orvantine=debug,orvantine::tray=error", Level::Warn, "orvantine::tray", false},
        {"orvantine=debug,orvantine::tray=error", Level::Debug, "orvantine::server", true},
        {"orvantine=warn", Level::Warn, "orvantinex", false},  // a prefix that is no sub-target
        {"DEBUG", Level::Debug, "orvantine", true},
        {"orvantine", Level::Trace, "orvantine::server", true},
        {" info , orvantine::server = debug ", Level::Debug, "orvantine::server", true},
        {"info,orvantine=bogus", Level::Info, "orvantine", true},
    };
    for (const auto& c : cases) {
        // Each row parses its own filter, so no directive from one row affects another.
        EXPECT_EQ(LogFilter::parse(c.spec).enabled(c.level, c.target), c.enabled)
            << "filter \"" << c.spec << "\", target " << c.target;
    }
}

}  // namespace
