/*
 * Routes log records through a process-wide level filter to a single stderr colour sink, with one
 * spdlog logger per target created on first use. init_logger picks the filter and colour style
 * from the environment variables named in its settings, falling back to the default filter. It
 * replaces the filter and sink under the exclusive lock. log_record checks the filter and looks up
 * the cached logger under a shared lock, creating a missing logger under the exclusive lock.
 * Records written before init_logger use the "info" filter and a sink with automatic colour.
 */
#include "framework/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "log_filter.h"
#include "runtime/startup_trace.h"

namespace fw {

namespace {

// Writes the level in full ("WARN", "INFO") where spdlog would write its own names.
class LevelFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::err:
                name = "ERROR";
                break;
            case spdlog::level::warn:
                // The trailing space pads the name to five characters so the columns line up.
                name = "WARN ";
                break;
            case spdlog::level::info:
                name = "INFO ";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            default:
                // Trace, and every level without its own case (critical, off), prints as "TRACE".
                name = "TRACE";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

struct LoggerState {
    std::shared_mutex m;
    detail::LogFilter filter = detail::LogFilter::parse("info");
    std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LoggerState& state() {
    // Never destroyed, so records written while other statics are torn down still find a live
    // state.
    static auto* s = new LoggerState();  // lives until the process ends; never destroyed
    return *s;
}

spdlog::color_mode color_mode_from(const char* style) {
    std::string_view s = style ? style : "";
    if (s == "always") return spdlog::color_mode::always;
    if (s == "never") return spdlog::color_mode::never;
    // An unset or unrecognised style means automatic.
    return spdlog::color_mode::automatic;
}

void install_sink(LoggerState& s, spdlog::color_mode mode) {
    s.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The custom '*' flag prints the LevelFlag name, %^ and %$ bound the coloured range, and the
    // time is written in UTC.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
    s.sink->set_formatter(std::move(formatter));
    // Existing loggers hold the old sink, so they are dropped and recreated lazily against the new
    // one.
    s.loggers.clear();
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    // Reached only for a value outside the enum.
    return spdlog::level::info;
}

}  // namespace

void init_logger(const LoggerSettings& settings) {
    auto& s = state();
    // An empty variable name means that variable is not consulted.
    const char* filter =
        settings.filter_var.empty() ? nullptr : std::getenv(settings.filter_var.c_str());
    const char* style =
        settings.style_var.empty() ? nullptr : std::getenv(settings.style_var.c_str());
    std::unique_lock lk(s.m);
    // A set environment variable overrides the default filter from the settings.
    s.filter = detail::LogFilter::parse(filter ? filter : settings.default_filter);
    install_sink(s, color_mode_from(style));
    // The lock is released first because startup_mark calls log_enabled and log_record. Those take
    // the same non-recursive shared_mutex, so holding it here would deadlock.
    lk.unlock();
    detail::startup_mark("logger installed");
}

bool log_enabled(Level level, std::string_view target) {
    auto& s = state();
    std::shared_lock lk(s.m);
    return s.filter.enabled(level, target);
}

void log_record(Level level, std::string_view target, std::string_view message) {
    auto& s = state();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::shared_lock lk(s.m);
        // Filtered-out records return here without ever taking the exclusive lock.
        if (!s.filter.enabled(level, target)) return;
        if (auto it = s.loggers.find(target); it != s.loggers.end()) logger = it->second;
    }
    if (!logger) {
        // Another thread may have created the logger between the two locks. try_emplace keeps the
        // first one, and inserted is then false.
        std::unique_lock lk(s.m);
        if (!s.sink) install_sink(s, spdlog::color_mode::automatic);
        auto [it, inserted] = s.loggers.try_emplace(std::string(target), nullptr);
        if (inserted) {
            it->second = std::make_shared<spdlog::logger>(std::string(target), s.sink);
            // Level filtering is done by LogFilter, so spdlog passes everything through and
            // flushes each record.
            it->second->set_level(spdlog::level::trace);
            it->second->flush_on(spdlog::level::trace);
        }
        logger = it->second;
    }
    // Logging happens outside the lock. The local shared_ptr keeps the logger alive even if
    // install_sink clears the map meanwhile.
    logger->log(to_spdlog(level), message);
}

}  // namespace fw
