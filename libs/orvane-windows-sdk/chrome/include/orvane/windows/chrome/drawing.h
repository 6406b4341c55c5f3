#pragma once
// The chrome's drawing primitives over the window system's canvas: solid and
// rounded fills, the hover fill, single-line text and chrome bitmaps.
//
// Lengths are device pixels (callers scale logical pixels with scale_by_dpi);
// colours are 0xRRGGBB unless a name says ARGB.
//
// Threads: the thread that owns the window being painted.
#include <cstdint>
#include <optional>
#include <string_view>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

namespace orvane::windows::chrome {

namespace winsys = ::ostrel::winsys;

using winsys::Canvas;
using winsys::Point;
using winsys::Rect;

// The chrome's text: 9 points at the current DPI scale.
inline constexpr double kChromeFontPoints = 9.0;

// round(scale × points × 96 / 72), NaN as 0, within the 32-bit range.
std::int32_t point_size_to_pixels(double points, double scale);
// The chrome font at the current DPI scale.
winsys::Font chrome_font();

// Nothing for a rectangle without width or height.
void fill_rect_solid(Canvas& canvas, const Rect& rect, std::uint32_t rgb);
// Anti-aliased rounded fill with an ARGB colour: the radius is clamped to half
// the shorter side (halves rounded down) and is at least 1, so a large radius
// gives a capsule. Nothing for an empty rectangle.
void fill_rounded_rect(Canvas& canvas, const Rect& rect, std::int32_t radius, std::uint32_t argb);
// Opaque rounded fill: the radius clamped to 0 .. half the shorter side; 0 is
// a plain solid fill.
void fill_rounded_rect_opaque(Canvas& canvas, const Rect& rect, std::int32_t radius, std::uint32_t rgb);
// The hover fill (hover_fill_argb) when `hover` lies in the rectangle.
void paint_hover_background(Canvas& canvas, const Rect& rect, std::int32_t radius, std::optional<Point> hover);

// Single-line text, vertically centred and ended with an ellipsis when it does
// not fit, plus `extra_flags` (such as winsys::TEXT_CENTER). Nothing for an
// empty text or a rectangle without width or height.
void draw_chrome_text(Canvas& canvas, std::string_view utf8, const Rect& rect, std::uint32_t rgb,
                      std::uint32_t extra_flags = 0);

// A transparent 32-bit surface of that size for the chrome's small layered
// windows; at least 1 by 1.
winsys::Image create_chrome_bitmap(std::int32_t width, std::int32_t height);

// A square of `side` centred in `rect` (never left of or above it).
Rect center_square(const Rect& rect, std::int32_t side);
// Left and top inclusive, right and bottom exclusive.
bool rect_contains_point(const Rect& rect, std::int32_t x, std::int32_t y);
// `rect` with its right and bottom raised to its left and top where they fall before them.
Rect normalised_rect(Rect rect);

}  // namespace orvane::windows::chrome
