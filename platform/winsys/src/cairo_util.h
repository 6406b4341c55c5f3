#pragma once
// Small cairo helpers shared by the canvas and the compositor.
#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ostrel::winsys::detail {

// A cairo surface over an Image's pixels (no copy); the image must outlive it.
inline cairo_surface_t* surface_over(Image& image) {
    return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels.data()),
                                               CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
}

inline cairo_surface_t* surface_over(const Image& image) { return surface_over(const_cast<Image&>(image)); }

inline void set_color(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// A rectangle with rounded corners; each radius is limited to half the shorter side.
inline void rounded_rect_path(cairo_t* cr, const RectF& r, const CornerRadii& radii) {
    const double limit = std::max(0.0, std::min(r.width, r.height) / 2);
    auto clampr = [&](double v) { return std::clamp(v, 0.0, limit); };
    const double tl = clampr(radii.top_left), tr = clampr(radii.top_right);
    const double br = clampr(radii.bottom_right), bl = clampr(radii.bottom_left);
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x + tl, y);
    cairo_line_to(cr, x + w - tr, y);
    if (tr > 0) cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
    cairo_line_to(cr, x + w, y + h - br);
    if (br > 0) cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
    cairo_line_to(cr, x + bl, y + h);
    if (bl > 0) cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
    cairo_line_to(cr, x, y + tl);
    if (tl > 0) cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Paints `image` scaled into `dst` with `opacity`, blended over.
inline void paint_image(cairo_t* cr, const Image& image, const RectF& dst, double opacity) {
    if (image.empty() || dst.width <= 0 || dst.height <= 0) return;
    // Told it has no alpha, the drawing library copies an opaque image.
    cairo_surface_t* src =
        image.opaque ? cairo_image_surface_create_for_data(
                           reinterpret_cast<unsigned char*>(const_cast<Image&>(image).pixels.data()),
                           CAIRO_FORMAT_RGB24, image.width, image.height, image.width * 4)
                     : surface_over(image);
    cairo_save(cr);
    cairo_rectangle(cr, dst.x, dst.y, dst.width, dst.height);
    cairo_clip(cr);
    cairo_translate(cr, dst.x, dst.y);
    cairo_scale(cr, dst.width / image.width, dst.height / image.height);
    cairo_set_source_surface(cr, src, 0, 0);
    if (dst.width != image.width || dst.height != image.height)
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
    cairo_surface_destroy(src);
}

}  // namespace ostrel::winsys::detail
