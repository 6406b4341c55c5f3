#pragma once
// Painting of a window's sidebar side column (expanded and collapsed) with the
// geometry of sidebar_layout.h, plus the sidebar's two icon fallbacks: row
// images decoded from PNG bytes (cached for the run) and the default app icon.
//
// Threads: the thread that owns the window being painted; the row-image cache
// has its own lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows::chrome {

// The side column into `sidebar` (nothing without width or for a bottom bar);
// `hover` is the pointer in client coordinates when it is over the window;
// `scroll` and `visible_bottom` come from list_scroll_range.
void paint_sidebar(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& sidebar, const SidebarModel& model,
                   const ChromePalette& palette, std::optional<::ostrel::winsys::Point> hover, std::int32_t scroll,
                   std::int32_t visible_bottom);

// The row's PNG bytes as an icon of `box`'s width, decoded once per (key,
// width, content hash); false when they do not decode.
bool draw_row_image(::ostrel::winsys::Canvas& canvas, std::string_view key, const std::vector<std::uint8_t>& png,
                    const ::ostrel::winsys::Rect& box);
// The host app's icon at the box's width; false when there is none.
bool draw_default_app_icon(::ostrel::winsys::Canvas& canvas, const ::ostrel::winsys::Rect& box);

// Entries of the row-image cache (for tests of replacement).
std::size_t row_image_cache_size();

}  // namespace orvane::windows::chrome
