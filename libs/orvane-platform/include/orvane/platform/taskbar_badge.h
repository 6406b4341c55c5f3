#pragma once
// The count badge on the program's windows: a short label painted white on a
// red disc, kept with every visible top-level window and announced to docks
// on the session bus (com.canonical.Unity.LauncherEntry).
//
// Threads: any; apply_taskbar_badge blocks on the bus (use a blocking worker).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

inline constexpr int kBadgeSide = 32;

// 32 × 32 premultiplied ARGB pixels (alpha in the top byte), row-major.
struct BadgeIcon {
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * kBadgeSide + std::size_t(x)]; }
};

// Whether `text` is a count a badge can show: an optional "+" or "-", then
// ASCII digits only, within the signed 64-bit range.
bool is_badge_count(std::string_view text);

// The label for a badge text: none for blank or 0, "99+" above 99, "0" below
// zero, else the count; a text that is no count gives its first three characters.
std::optional<std::string> badge_label(std::string_view text);

// The anti-aliased red disc alone, then with the label in white bold sans,
// fitted at 22, 18, 15 or 12 px to at most 26 px wide.
BadgeIcon paint_badge_disc();
BadgeIcon paint_badge_icon(std::string_view label);

// Sets (or with no label removes) the badge of every visible top-level window;
// true when there was one. The count also goes to docks as a LauncherEntry
// update when a session bus is there (not an error when it is not).
std::expected<bool, PlatformError> apply_taskbar_badge(std::string_view text);

// The badge a window carries now, by its handle value; none without one.
std::optional<BadgeIcon> window_badge(std::uintptr_t window);

}  // namespace orvane::platform
