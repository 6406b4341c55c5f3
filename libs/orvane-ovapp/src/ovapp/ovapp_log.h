#pragma once
// Log lines of the mini-app instances and the store: a message with the app id
// and, for page work, the page path as fields.
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <orvane/log/event.h>
#include <orvane/log/log_record.h>

namespace orvane::ovapp::detail {

inline constexpr std::string_view kOvAppLogTarget = "orvane.ovapp";

struct LogTags {
    LogTags() = default;
    LogTags(std::string_view app_id, std::string_view page_path = {}) : appid(app_id), path(page_path) {}
    std::string_view appid;
    std::string_view path;
};

inline void log_message(log::Level level, LogTags tags, std::string_view message) noexcept {
    if (!log::event_enabled(level)) return;
    const std::string_view none;
    log::raise_event(level, kOvAppLogTarget, "ovapp",
                     {{"message", message},
                      {"appid", tags.appid.empty() ? none : tags.appid},
                      {"path", tags.path.empty() ? none : tags.path}});
}

// Formats only when the level is taken; a formatting failure logs nothing.
template <class... Args>
void log_event(log::Level level, LogTags tags, fmt::format_string<Args...> format, Args&&... args) noexcept {
    if (!log::event_enabled(level)) return;
    try {
        log_message(level, tags, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
    }
}

}  // namespace orvane::ovapp::detail
