#pragma once
// Painting of the frame's toolbars and caption buttons over the window
// system's canvas, with the geometry of toolbars.h. The palette is passed in
// (every paint computes it afresh with chrome_palette()).
//
// Threads: the thread that owns the window being painted.
#include <cstdint>
#include <optional>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/theme.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows::chrome {

// The three caption buttons at the top right of `client`; `hover` and
// `pressed` are caption button kinds (3 for none); `zoomed` shows restore in
// place of maximize.
void paint_caption_buttons(::ostrel::winsys::Canvas& canvas, const Rect& client, const ChromePalette& palette,
                           std::uint8_t hover, std::uint8_t pressed, bool zoomed);

// An elevated navigation bar: its corners that meet a corner of `reference`
// are rounded and a `separator` line runs along its bottom.
struct NavBarElevation {
    Rect reference;
    std::uint32_t separator = 0;
};

// The navigation bar `bar` with its buttons from `first_x` and its centred
// title; flat (square corners, no separator line) without `elevation`.
void paint_navigation_bar(::ostrel::winsys::Canvas& canvas, const Rect& bar, std::int32_t first_x,
                          const NavBarState& state, std::optional<::ostrel::winsys::Point> hover,
                          const std::optional<NavBarElevation>& elevation = std::nullopt);

// The compact toolbar's regions that are reported; `sidebar_collapsed` picks
// the toggle's glyph.
void paint_compact_toolbar(::ostrel::winsys::Canvas& canvas, const CompactToolbarRegions& regions,
                           const std::optional<BrowserToolbarState>& toolbar, bool sidebar_collapsed,
                           const ChromePalette& palette, std::optional<::ostrel::winsys::Point> hover);

// The dock's restore chips (a hovered one grows away from the dock).
void paint_restore_chips(::ostrel::winsys::Canvas& canvas, const std::vector<RestoreChip>& chips, const Rect& dock,
                         const ChromePalette& palette, std::optional<::ostrel::winsys::Point> hover);

// The browser toolbar band, pill and buttons.
void paint_browser_toolbar(::ostrel::winsys::Canvas& canvas, const BrowserToolbarLayout& layout,
                           const BrowserToolbarState& state, const ChromePalette& palette,
                           std::optional<::ostrel::winsys::Point> hover);

}  // namespace orvane::windows::chrome
