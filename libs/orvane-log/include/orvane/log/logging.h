#pragma once
// The program's log facade and its start-up.
//
// Plain framework messages are logged under a target ("orvane::bootstrap",
// "orvane_settings", ...) at a level:
//
//   orvane::log::error("orvane_settings", "corrupt {}: {}; using defaults", path, why);
//
// The facade is spdlog's default logger: a message below its level is
// skipped (before formatting), otherwise it goes to that logger's sinks with
// the target as the logger name. Before init_logging that is spdlog's own
// default output. init_logging replaces the default logger by one whose only
// sink raises a structured event (the target, the level and the `message`
// field), so from then on every message, including direct spdlog calls,
// becomes a Native LogRecord and is printed once, by the sink's console writer
// ("[Native][orvane_settings] corrupt ...").
//
// Capturing what was logged (tests): call init_logging(false), then
// installed_log_sink()->subscribe(); records are delivered on the logging
// thread before the logging call returns, so try_recv() sees them right away.
//
// All calls are safe from any thread; init_logging should run once at start,
// before other threads log.
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "orvane/log/log_record.h"

namespace orvane::log {

// The environment variable that sets the log level.
inline constexpr std::string_view kLogLevelVariable = "ORVANE_LOG_LEVEL";

struct LogLevelSetting {
    Level level = Level::Info;
    bool given_explicitly = false;  // the variable named a known level

    friend bool operator==(const LogLevelSetting&, const LogLevelSetting&) = default;
};

// The level a word names, after trimming and ASCII lower-casing: "verbose" and
// "trace" give Trace, "debug" Debug, "info" Info, "warn" and "warning" Warn,
// "error" Error; any other word gives none.
std::optional<Level> parse_log_level_word(std::string_view word) noexcept;

// The level from the variable's value (none when unset): the level it names,
// given explicitly; otherwise Debug when a development WebSocket endpoint is
// configured, else Info.
LogLevelSetting resolve_log_level(std::optional<std::string_view> value,
                                  bool dev_ws_enabled) noexcept;

// Sets up logging for the process, once: reads ORVANE_LOG_LEVEL, records the
// level, sets the facade's level, installs the LogSink (create_log_sink) in its
// process-wide slot unless one is there, installs record_tracing_event as the
// event dispatcher at that level, and routes spdlog's default logger into it.
// Later calls change nothing and return the recorded setting.
//
// `dev_ws_enabled`: whether a development WebSocket endpoint is configured.
LogLevelSetting init_logging(bool dev_ws_enabled);

// The setting recorded by init_logging, or none before it ran.
std::optional<LogLevelSetting> log_level_setting() noexcept;

// Whether the facade takes messages of `level`.
bool enabled(Level level) noexcept;

// Sets the level of both the structured event logger and the message logger
// (a development run raises them to debug).
void set_log_level(Level level) noexcept;

// Logs `message` under `target` at `level` through the facade.
void log(Level level, std::string_view target, std::string_view message) noexcept;

inline void error(std::string_view target, std::string_view message) noexcept {
    log(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) noexcept {
    log(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) noexcept {
    log(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) noexcept {
    log(Level::Debug, target, message);
}
inline void trace(std::string_view target, std::string_view message) noexcept {
    log(Level::Trace, target, message);
}

// Formatting forms: the message is formatted only when `level` is enabled.
// A formatting failure logs nothing.
template <typename... Args>
void log_formatted(Level level, std::string_view target, fmt::format_string<Args...> format,
                   Args&&... args) noexcept {
    if (!enabled(level)) return;
    try {
        log(level, target, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
    }
}

template <typename Arg, typename... Args>
void error(std::string_view target, fmt::format_string<Arg, Args...> format, Arg&& arg,
           Args&&... args) noexcept {
    log_formatted<Arg, Args...>(Level::Error, target, format, std::forward<Arg>(arg),
                       std::forward<Args>(args)...);
}
template <typename Arg, typename... Args>
void warn(std::string_view target, fmt::format_string<Arg, Args...> format, Arg&& arg,
          Args&&... args) noexcept {
    log_formatted<Arg, Args...>(Level::Warn, target, format, std::forward<Arg>(arg),
                       std::forward<Args>(args)...);
}
template <typename Arg, typename... Args>
void info(std::string_view target, fmt::format_string<Arg, Args...> format, Arg&& arg,
          Args&&... args) noexcept {
    log_formatted<Arg, Args...>(Level::Info, target, format, std::forward<Arg>(arg),
                       std::forward<Args>(args)...);
}
template <typename Arg, typename... Args>
void debug(std::string_view target, fmt::format_string<Arg, Args...> format, Arg&& arg,
           Args&&... args) noexcept {
    log_formatted<Arg, Args...>(Level::Debug, target, format, std::forward<Arg>(arg),
                       std::forward<Args>(args)...);
}
template <typename Arg, typename... Args>
void trace(std::string_view target, fmt::format_string<Arg, Args...> format, Arg&& arg,
           Args&&... args) noexcept {
    log_formatted<Arg, Args...>(Level::Trace, target, format, std::forward<Arg>(arg),
                       std::forward<Args>(args)...);
}

}  // namespace orvane::log
