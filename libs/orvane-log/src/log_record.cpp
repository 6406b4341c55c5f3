#include "orvane/log/log_record.h"

#include <array>
#include <chrono>

namespace orvane::log {
namespace {

constexpr std::array<std::string_view, 5> kLevelNames = {"trace", "debug", "info", "warn", "error"};
constexpr std::array<std::string_view, 5> kTagNames = {"Native", "OVView", "OVLogic", "Browser",
                                                       "Automation"};

// Unicode White_Space.
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Decodes the code point whose bytes are text[begin, end); malformed input
// decodes to a value that is not white space, so it is kept.
char32_t decode(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    const auto lead = static_cast<unsigned char>(text[begin]);
    const std::size_t length = end - begin;
    if (lead < 0x80) return length == 1 ? lead : 0xFFFD;
    std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (expected != length) return 0xFFFD;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = begin + 1; i < end; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return value;
}

}  // namespace

std::string_view to_string(Level level) noexcept {
    const auto index = static_cast<std::size_t>(level);
    return index < kLevelNames.size() ? kLevelNames[index] : std::string_view("unknown");
}

std::string_view to_string(LogTag tag) noexcept {
    const auto index = static_cast<std::size_t>(tag);
    return index < kTagNames.size() ? kTagNames[index] : kTagNames[0];
}

std::optional<LogTag> parse_log_tag(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kTagNames.size(); ++i) {
        if (kTagNames[i] == name) return static_cast<LogTag>(i);
    }
    return std::nullopt;
}

std::uint64_t unix_millis_now() noexcept {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin + 1;
        while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
        if (!is_white_space(decode(text, begin, end))) break;
        begin = end;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        if (!is_white_space(decode(text, start, end))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> non_blank(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

LogRecord::LogRecord(LogTag tag, std::string message)
    : message_(std::move(message)), timestamp_(unix_millis_now()), tag_(tag) {}

LogRecord& LogRecord::set_appid(std::string_view appid) {
    appid_ = non_blank(appid);
    return *this;
}

LogRecord& LogRecord::set_path(std::string_view path) {
    path_ = non_blank(path);
    return *this;
}

LogRecord& LogRecord::set_target(std::string_view target) {
    target_ = non_blank(target);
    return *this;
}

LogRecord& LogRecord::set_level(Level level) noexcept {
    level_ = level;
    return *this;
}

}  // namespace orvane::log
