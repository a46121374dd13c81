/*
 * Parses a comma-separated filter spec into directives and decides per record which directive
 * applies. Each part is either a level, a bare target, or "target=level", and unreadable parts are
 * dropped. enabled picks the covering directive with the longest target and compares the record's
 * level against it.
 */
#include "log_filter.h"

#include <algorithm>
#include <cctype>

namespace fw::detail {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "net" covers "net" and "net::http" but not "network". The empty directive covers every target.
bool covers(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

// The outer optional is empty for unreadable text and the inner one is empty for "off". Matching
// is case-insensitive and ignores surrounding whitespace.
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    text = trim(text);
    if (iequals(text, "off")) return std::optional<Level>{};
    if (iequals(text, "error")) return Level::Error;
    if (iequals(text, "warn")) return Level::Warn;
    if (iequals(text, "info")) return Level::Info;
    if (iequals(text, "debug")) return Level::Debug;
    if (iequals(text, "trace")) return Level::Trace;
    return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view spec) {
    LogFilter filter;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        std::string_view part = trim(spec.substr(0, comma));
        // When there is no comma, this part was the last one.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        // Empty parts, as in "a,,b" or a trailing comma, are skipped.
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part)) {
                // A bare level becomes a directive for every target.
                filter.directives_.push_back({"", *level});
            } else {
                // A bare name is a target with every level let through.
                filter.directives_.push_back({std::string(part), Level::Trace});
            }
            continue;
        }
        auto level = parse_level(part.substr(eq + 1));
        // For example, "net=loud" is dropped entirely, leaving the remaining directives in force.
        if (!level) continue;  // unreadable directives are ignored
        filter.directives_.push_back({std::string(trim(part.substr(0, eq))), *level});
    }
    return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!covers(d.target, target)) continue;
        // Using >= means that among targets of equal length the later directive wins: "info,debug"
        // acts as debug.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    // When nothing covers the target, it is off, except that an empty filter lets errors through.
    if (!best) return directives_.empty() && level == Level::Error;
    // An "off" directive blocks everything. Otherwise the record passes when its level is at or
    // before the directive's in Level's declared order.
    return best->level && level <= *best->level;
}

}  // namespace fw::detail
