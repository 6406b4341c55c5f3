#pragma once
// A pointer position over a host window's sidebar turned into what the chrome
// does about it: the hit (event, event with its context menu, caption drag,
// inert or miss) and the wheel step. Geometry comes from sidebar_layout.h, so
// what paints is what hits.
//
// Threads: pure functions of their arguments and the thread's DPI scale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows::chrome {

// What the window host's layout says of a window's sidebar.
struct SidebarInput {
    std::optional<Rect> sidebar;  // none when no sidebar is shown
    const SidebarModel* model = nullptr;  // none when the surface has no sidebar
    const std::vector<SidebarFooterAction>* footer_actions = nullptr;
    FooterArea footer_area;
};

FrameHit sidebar_click(const SidebarInput& in, std::int32_t x, std::int32_t y);

// The rectangle of the element under the point (what the host repaints when
// the hover target changes), or none.
std::optional<Rect> hover_target_rect(const SidebarInput& in, std::int32_t x, std::int32_t y);

// Adds `rect` grown by 2 device pixels on every side (saturating) unless the
// result is empty or already listed.
void add_repaint_rect(std::vector<Rect>& list, const Rect& rect);
// The overlap, or none without width or height.
std::optional<Rect> rect_intersection(const Rect& a, const Rect& b);

struct SidebarListScroll {
    std::int32_t offset = 0;
    friend bool operator==(const SidebarListScroll&, const SidebarListScroll&) = default;
};
struct SidebarFooterRow {
    std::uint64_t row = 0;
    friend bool operator==(const SidebarFooterRow&, const SidebarFooterRow&) = default;
};
using SidebarWheel = std::variant<std::monostate, SidebarListScroll, SidebarFooterRow>;

SidebarWheel sidebar_wheel(const SidebarInput& in, std::int32_t x, std::int32_t y, std::int16_t delta);

// ---- footer tooltips -------------------------------------------------------------

struct FooterTooltipTarget {
    std::string text;  // the label, or label, separator and value
    Rect slot;
    friend bool operator==(const FooterTooltipTarget&, const FooterTooltipTarget&) = default;
};
// The footer slot under the point and the text of its action; none without one.
std::optional<FooterTooltipTarget> footer_tooltip(const SidebarInput& in, std::int32_t x, std::int32_t y);

struct SidebarTooltip {
    std::string text;
    Rect anchor;
    Rect rect;
    friend bool operator==(const SidebarTooltip&, const SidebarTooltip&) = default;
};
// A 32-high box for `text`, centred on `anchor`, 6 above or below it, kept
// inside `bounds`; none for an empty text.
std::optional<SidebarTooltip> tooltip_above(const Rect& anchor, std::string_view text, const Rect& bounds);
std::optional<SidebarTooltip> tooltip_below(const Rect& anchor, std::string_view text, const Rect& bounds);

}  // namespace orvane::windows::chrome
