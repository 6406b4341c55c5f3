#pragma once
// Log lines of the mini-app runtime: a message with the app id and, for page
// work, the page path as fields. The scope word says who speaks: "ovapp" for
// the instances, the store and the manager; "appservice" for the script
// runtime host, whose lines the log layer shows under the logic tag.
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <orvane/log/event.h>
#include <orvane/log/log_record.h>
#include <orvane/log/log_text.h>

namespace orvane::ovapp::detail {

inline constexpr std::string_view kOvAppLogTarget = "orvane.ovapp";
inline constexpr std::string_view kOvAppScope = "ovapp";
inline constexpr std::string_view kAppServiceScope = "appservice";

struct LogTags {
    LogTags() = default;
    LogTags(std::string_view app_id, std::string_view page_path = {}) : appid(app_id), path(page_path) {}
    std::string_view appid;
    std::string_view path;
};

inline void log_message(log::Level level, LogTags tags, std::string_view message,
                        std::string_view scope = kOvAppScope) noexcept {
    if (!log::event_enabled(level)) return;
    const std::string_view none;
    log::raise_event(level, kOvAppLogTarget, scope,
                     {{"message", message},
                      {"appid", tags.appid.empty() ? none : tags.appid},
                      {"path", tags.path.empty() ? none : tags.path}});
}

// Formats only when the level is taken; a formatting failure logs nothing.
template <class... Args>
void log_scoped(std::string_view scope, log::Level level, LogTags tags, fmt::format_string<Args...> format,
                Args&&... args) noexcept {
    if (!log::event_enabled(level)) return;
    try {
        log_message(level, tags, fmt::format(format, std::forward<Args>(args)...), scope);
    } catch (...) {
    }
}

template <class... Args>
void log_event(log::Level level, LogTags tags, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log_scoped(kOvAppScope, level, tags, format, std::forward<Args>(args)...);
}

template <class... Args>
void log_service_event(log::Level level, LogTags tags, fmt::format_string<Args...> format, Args&&... args) noexcept {
    log_scoped(kAppServiceScope, level, tags, format, std::forward<Args>(args)...);
}

inline void log_service_message(log::Level level, LogTags tags, std::string_view message) noexcept {
    log_message(level, tags, message, kAppServiceScope);
}

// A text a page or its logic supplied, made safe for one log line.
using log::escape_log_text;

}  // namespace orvane::ovapp::detail
