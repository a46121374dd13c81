#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace fw {

enum class Level { Error, Warn, Info, Debug, Trace };

struct LoggerSettings {
    // Name of the environment variable with the level filter: a level name, or comma-separated
    // directives "target=level" where a target covers itself and its "::" sub-targets.
    std::string filter_var;
    std::string default_filter = "info";
    // Name of the environment variable with the colouring: "always", "never", else automatic.
    std::string style_var;
};

// Installs the process-wide logger. Later calls replace the filter.
void init_logger(const LoggerSettings& settings);

// Writes the record to standard error if its level passes the filter for its target.
void log_record(Level level, std::string_view target, std::string_view message);

bool log_enabled(Level level, std::string_view target);

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(Level::Error, target))
        log_record(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(Level::Warn, target))
        log_record(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(Level::Info, target))
        log_record(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(Level::Debug, target))
        log_record(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace fw
