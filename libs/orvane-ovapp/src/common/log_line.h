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

// A text a page or its logic supplied, made safe for one log line: line
// breaks, tabs, escape codes and every other control character (C0, DEL and
// the C1 range of UTF-8) become visible escapes, so the text can neither
// break the line nor forge another one or steer a terminal.
inline std::string escape_log_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                out += "\\u00";
                out += kHex[next >> 4];
                out += kHex[next & 0xf];
                ++i;
                continue;
            }
        }
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
        }
    }
    return out;
}

}  // namespace orvane::ovapp::detail
