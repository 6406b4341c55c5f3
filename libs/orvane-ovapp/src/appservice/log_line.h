#pragma once
// Log lines of the script runtime host: a message with the instance's app id
// and, for page work, the page path as fields.
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include <orvane/log/event.h>
#include <orvane/log/log_record.h>

namespace orvane::ovapp::appservice {

inline constexpr std::string_view kLogTarget = "orvane.ovapp";

struct LogFields {
    LogFields() = default;
    LogFields(std::string_view app_id, std::string_view page_path = {}) : appid(app_id), path(page_path) {}
    std::string_view appid;
    std::string_view path;
};

inline void log_text(log::Level level, std::string_view message, LogFields fields = {}) noexcept {
    if (!log::event_enabled(level)) return;
    const std::string_view none;
    log::raise_event(level, kLogTarget, "appservice",
                     {{"message", message},
                      {"appid", fields.appid.empty() ? none : fields.appid},
                      {"path", fields.path.empty() ? none : fields.path}});
}

// Formats only when the level is taken; a formatting failure logs nothing.
template <class... Args>
void log_line(log::Level level, LogFields fields, fmt::format_string<Args...> format,
              Args&&... args) noexcept {
    if (!log::event_enabled(level)) return;
    try {
        log_text(level, fmt::format(format, std::forward<Args>(args)...), fields);
    } catch (...) {
    }
}

}  // namespace orvane::ovapp::appservice
