#pragma once
// Painting of a window's sidebar side column (expanded and collapsed) with the
// geometry of sidebar_layout.h, plus the sidebar's two icon fallbacks: row
// images decoded from PNG bytes (cached for the run) and the default app icon.
//
// Threads: the thread that owns the window being painted; the row-image cache
// has its own lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows::chrome {

struct ChromeModel;

// A label of an immersive bottom bar, handed over for the overlay that owns
// the bar to draw later.
struct SidebarTextRun {
    std::string text;
    ::ostrel::winsys::Rect box;
    std::uint32_t rgb = 0;
    std::int32_t font_height = 0;  // device pixels
    std::int32_t weight = 400;
    friend bool operator==(const SidebarTextRun&, const SidebarTextRun&) = default;
};
using SidebarTextSink = std::function<void(SidebarTextRun)>;

// The side column or the bottom tab bar into `sidebar` (nothing without
// width); `hover` is the pointer in client coordinates when it is over the
// window; `scroll` and `visible_bottom` come from list_scroll_range. `sink`
// takes the labels of an immersive bottom bar in place of drawing them.
void paint_sidebar(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& sidebar, const SidebarModel& model,
                   const ChromePalette& palette, std::optional<::ostrel::winsys::Point> hover, std::int32_t scroll,
                   std::int32_t visible_bottom, const SidebarTextSink* sink = nullptr);

// The footer actions of `chrome` at the footer slots of `area` in every mode;
// `sidebar` is absent when the surface has no sidebar.
void paint_footer_actions(::ostrel::winsys::Canvas& canvas, const FooterArea& area, const SidebarModel* sidebar,
                          const ChromeModel& chrome, const ChromePalette& palette,
                          std::optional<::ostrel::winsys::Point> hover);

// One header action button at its slot: the hover fill unless disabled, then
// its own icon (the shell's kind) or the Settings glyph, dimmed when disabled.
void paint_header_action(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& slot,
                         const SidebarHeaderAction& action, const ChromePalette& palette,
                         std::optional<::ostrel::winsys::Point> hover);

// The main-workspace group's tab entries under its row, as the expanded column
// draws them (the collapsed sidebar's tab-bar popup lists its pages with it).
void paint_sidebar_tab_entries(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& sidebar,
                               const SidebarModel& model, const ChromePalette& palette,
                               std::optional<::ostrel::winsys::Point> hover, std::int32_t scroll);
// A badge (present and not empty), else a red dot, anchored at the top-right
// corner (top, right) of an icon or row.
void paint_tab_marks(::ostrel::winsys::Canvas& canvas, std::int32_t top, std::int32_t right,
                     const std::optional<std::string>& badge, bool red_dot);

// The row's PNG bytes as an icon of `box`'s width, decoded once per (key,
// width, content hash); false when they do not decode.
bool draw_row_image(::ostrel::winsys::Canvas& canvas, std::string_view key, const std::vector<std::uint8_t>& png,
                    const ::ostrel::winsys::Rect& box);
// The host app's icon at the box's width, else the default mini-app icon
// (support.h);
// false when neither draws.
bool draw_default_app_icon(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& box);

// Entries of the row-image cache (for tests of replacement).
std::size_t row_image_cache_size();

}  // namespace orvane::windows::chrome
