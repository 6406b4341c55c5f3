#pragma once
// The tab-bar overflow sheet as the chrome lays it out and draws it: a
// scrim over the host's client area above the bottom tab bar, and a rounded
// panel that slides up just above the bar with the pages from the more cell
// on in a grid of five columns. The window host owns the sheet window.
//
// Lengths are logical pixels scaled at the calling thread's DPI scale;
// rectangles are device pixels in the host's client coordinates (the sheet
// covers the client area).
//
// Threads: pure functions of their arguments, the thread's DPI scale and the
// window system's clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows::chrome {

inline constexpr std::int32_t kOverflowColumns = 5;
inline constexpr double kOverflowAnimationSeconds = 0.16;
inline constexpr std::uint32_t kOverflowScrimAlpha = 89;

struct OverflowCell {
    ::ostrel::winsys::Rect cell;
    ::ostrel::winsys::Rect icon;
    ::ostrel::winsys::Rect label;
    std::size_t entry = 0;  // position in `tab_entries`
    friend bool operator==(const OverflowCell&, const OverflowCell&) = default;
};

struct OverflowGeometry {
    ::ostrel::winsys::Rect panel;  // its bottom is never above its top
    std::int32_t width = 0;        // the sheet: the host's client size
    std::int32_t height = 0;
    std::int32_t tab_bar_top = 0;
    std::vector<OverflowCell> cells;
    friend bool operator==(const OverflowGeometry&, const OverflowGeometry&) = default;
};

// The sheet for a client area of `width` × `height` whose tab bar starts at
// `tab_bar_top`; none unless the model is a bottom bar with a more cell
// before its last entry and the area is not empty.
std::optional<OverflowGeometry> overflow_geometry(const SidebarModel& model, std::int32_t width, std::int32_t height,
                                                  std::int32_t tab_bar_top);

// min(1, elapsed seconds on the window system's clock / 0.16).
float overflow_progress(std::chrono::steady_clock::time_point started);
// round(89 × t): the scrim's alpha at progress t.
std::uint32_t overflow_scrim_alpha(float progress);
// How far below its place the panel is drawn: round(height × (1 − t)²).
std::int32_t overflow_slide_offset(const OverflowGeometry& geometry, float progress);

// The panel's colour: `tab_background_color`, or (0, or an immersive bar) the
// configured window colour of the current mode, else the palette's surface.
std::uint32_t overflow_panel_color(const SidebarModel& model, const ChromePalette& palette);

// Top-left, top-right, bottom-right, bottom-left.
using CornerRadiusSet = std::array<std::int32_t, 4>;
// Fills the rectangle with rounded corners, each radius clamped to
// [0, min(height / 2, width / 2)]; all 0 is a plain fill; nothing when empty.
void fill_rounded_rect_corners(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& rect,
                               const CornerRadiusSet& radii, std::uint32_t rgb);

// The sheet's premultiplied pixels at progress t: the sliding panel with the
// pages, the scrim above the tab bar, nothing over the bar, and the sheet's
// own corners cut round with `corner_radius` when it is above 0.
::ostrel::winsys::Image render_overflow_sheet(const SidebarModel& model, const OverflowGeometry& geometry,
                                              float progress, std::int32_t corner_radius,
                                              const ChromePalette& palette);

// The first cell holding the point (left and top inclusive) whose entry
// exists; none otherwise.
std::optional<OverflowCell> overflow_cell_at(const SidebarModel& model, const OverflowGeometry& geometry,
                                             std::int32_t x, std::int32_t y);

}  // namespace orvane::windows::chrome
