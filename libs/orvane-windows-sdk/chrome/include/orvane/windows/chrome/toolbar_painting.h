#pragma once
// Painting of the frame's toolbars and caption buttons over the window
// system's canvas, with the geometry of toolbars.h. The palette is passed in
// (every paint computes it afresh with chrome_palette()).
//
// Threads: the thread that owns the window being painted.
#include <cstdint>
#include <optional>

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

// The navigation bar `bar` with its buttons from `first_x` and its centred
// title (flat: no rounded corners, no separator line).
void paint_navigation_bar(::ostrel::winsys::Canvas& canvas, const Rect& bar, std::int32_t first_x,
                          const NavBarState& state, std::optional<::ostrel::winsys::Point> hover);

// The browser toolbar band, pill and buttons.
void paint_browser_toolbar(::ostrel::winsys::Canvas& canvas, const BrowserToolbarLayout& layout,
                           const BrowserToolbarState& state, const ChromePalette& palette,
                           std::optional<::ostrel::winsys::Point> hover);

}  // namespace orvane::windows::chrome
