/*
 * Implements the record's text conversions, its clock stamp and its setters. Both enums index name
 * tables by their numeric value, and tag parsing searches the same table, so written tags read
 * back unchanged. The three optional texts pass through one trimming helper, which is why a stored
 * one is never empty.
 */
#include "orvane/log/log_record.h"

#include <array>
#include <chrono>

#include "orvane/base/text.h"

namespace orvane::log {
namespace {

// Order must follow the numeric values of Level: Warn is 3, so index 3 holds "warn".
constexpr std::array<std::string_view, 5> kLevelNames = {"trace", "debug", "info", "warn", "error"};
constexpr std::array<std::string_view, 5> kTagNames = {"Native", "OVView", "OVLogic", "Browser",
                                                       "Automation"};

}  // namespace

std::string_view to_string(Level level) noexcept {
    const auto index = static_cast<std::size_t>(level);
    return index < kLevelNames.size() ? kLevelNames[index] : std::string_view("unknown");
}

std::string_view to_string(LogTag tag) noexcept {
    const auto index = static_cast<std::size_t>(tag);
    // A value outside the enum reads as "Native", whereas an unknown level reads as "unknown".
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
    // The count is signed; without this check a clock before 1970 would wrap to a huge unsigned
    // number.
    return since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
}

std::optional<std::string> non_blank(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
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
