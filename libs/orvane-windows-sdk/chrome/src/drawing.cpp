/*
 * Supplies the small drawing and rectangle helpers that the chrome painters share. The fills and
 * the text call skip empty rectangles, and sizes that depend on DPI are computed at the time of
 * the call. Colours arrive either as plain RGB or as ARGB with alpha in the top byte, depending on
 * the function.
 */
#include "orvane/windows/chrome/drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/theme.h"

namespace orvane::windows::chrome {
namespace {

// Splits off the top byte as alpha: 0x80FF0000 becomes colour 0xFF0000 with alpha 0x80.
winsys::Color argb_color(std::uint32_t argb) { return winsys::Color::rgb(argb & 0xFFFFFF, std::uint8_t(argb >> 24)); }

}  // namespace

// At 96 pixels and 72 points to the inch, 9 points at scale 1.5 give 12 * 1.5 = 18. NaN gives 0
// and huge values are clamped, since converting them to an integer directly would be undefined.
std::int32_t point_size_to_pixels(double points, double scale) {
    const double px = std::round(scale * (points * 96.0 / 72.0));
    if (std::isnan(px)) return 0;
    return static_cast<std::int32_t>(std::clamp(px, double(std::numeric_limits<std::int32_t>::min()),
                                                 double(std::numeric_limits<std::int32_t>::max())));
}

winsys::Font chrome_font() {
    winsys::Font font;
    font.size_px = point_size_to_pixels(kChromeFontPoints, current_dpi_scale());
    return font;
}

void fill_rect_solid(Canvas& canvas, const Rect& rect, std::uint32_t rgb) {
    if (rect.empty()) return;
    canvas.fill_rect(winsys::RectF::from(rect), winsys::Color::rgb(rgb));
}

void fill_rounded_rect(Canvas& canvas, const Rect& rect, std::int32_t radius, std::uint32_t argb) {
    if (rect.empty()) return;
    // The radius is held to half the shorter side but never below 1: a 20 by 10 rectangle asked
    // for 8 gets 5.
    const std::int32_t r = std::max(1, std::clamp(radius, 0, std::min(rect.width() / 2, rect.height() / 2)));
    canvas.fill_rounded_rect(winsys::RectF::from(rect), winsys::CornerRadii::all(r), argb_color(argb));
}

void fill_rounded_rect_opaque(Canvas& canvas, const Rect& rect, std::int32_t radius, std::uint32_t rgb) {
    const std::int32_t r = std::clamp(radius, 0, std::max(0, std::min(rect.width() / 2, rect.height() / 2)));
    // Zero must branch off here, because fill_rounded_rect would raise it to 1.
    if (r == 0) return fill_rect_solid(canvas, rect, rgb);
    fill_rounded_rect(canvas, rect, r, 0xFF000000u | rgb);
}

void paint_hover_background(Canvas& canvas, const Rect& rect, std::int32_t radius, std::optional<Point> hover) {
    if (hover && rect_contains_point(rect, hover->x, hover->y)) fill_rounded_rect(canvas, rect, radius, hover_fill_argb());
}

void draw_chrome_text(Canvas& canvas, std::string_view utf8, const Rect& rect, std::uint32_t rgb,
                      std::uint32_t extra_flags) {
    if (utf8.empty() || rect.empty()) return;
    canvas.draw_text(utf8, winsys::RectF::from(rect), chrome_font(), winsys::Color::rgb(rgb),
                     winsys::TEXT_SINGLE_LINE | winsys::TEXT_VCENTER | winsys::TEXT_END_ELLIPSIS | extra_flags);
}

winsys::Image create_chrome_bitmap(std::int32_t width, std::int32_t height) {
    return winsys::Image::blank(std::max(1, width), std::max(1, height));
}

// A square wider than the rectangle stays at its left edge but is still centred vertically: side
// 16 in a 10 by 10 rectangle starts at left and at top - 3.
Rect center_square(const Rect& rect, std::int32_t side) {
    const std::int32_t left = rect.left + std::max(0, (rect.width() - side) / 2);
    const std::int32_t top = rect.top + (rect.height() - side) / 2;
    return {left, top, left + side, top + side};
}

bool rect_contains_point(const Rect& rect, std::int32_t x, std::int32_t y) { return rect.contains({x, y}); }

// Turns an inverted rectangle into an empty one at its left or top edge, so widths and heights are
// never negative.
Rect normalised_rect(Rect r) {
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

}  // namespace orvane::windows::chrome
