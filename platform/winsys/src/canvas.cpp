// The canvas: cairo on our images, text through pango and fontconfig.
#include <ostrel/winsys/canvas.h>

#include "cairo_util.h"

#include <pango/pangocairo.h>

namespace ostrel::winsys {

using namespace detail;

Path& Path::move_to(double x, double y) {
    segments_.push_back({Segment::Kind::Move, {x, y}});
    return *this;
}
Path& Path::line_to(double x, double y) {
    segments_.push_back({Segment::Kind::Line, {x, y}});
    return *this;
}
Path& Path::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
    segments_.push_back({Segment::Kind::Curve, {x1, y1, x2, y2, x3, y3}});
    return *this;
}
Path& Path::close() {
    segments_.push_back({Segment::Kind::Close, {}});
    return *this;
}

struct Canvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Impl() {
        if (cr) cairo_destroy(cr);
        if (surface) {
            cairo_surface_flush(surface);
            cairo_surface_destroy(surface);
        }
    }
};

Canvas::Canvas(Image& target) : impl_(std::make_unique<Impl>()) {
    impl_->surface = surface_over(target);
    impl_->cr = cairo_create(impl_->surface);
}

Canvas::~Canvas() = default;

void Canvas::save() { cairo_save(impl_->cr); }
void Canvas::restore() { cairo_restore(impl_->cr); }
void Canvas::translate(double dx, double dy) { cairo_translate(impl_->cr, dx, dy); }

void Canvas::clip(const RectF& r) {
    cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
    cairo_clip(impl_->cr);
}

void Canvas::clip_rounded(const RectF& r, const CornerRadii& radii) {
    rounded_rect_path(impl_->cr, r, radii);
    cairo_clip(impl_->cr);
}

void Canvas::clear(Color c) {
    auto* cr = impl_->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_color(cr, c);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Canvas::fill_rect(const RectF& r, Color c) {
    set_color(impl_->cr, c);
    cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
    cairo_fill(impl_->cr);
}

void Canvas::fill_rounded_rect(const RectF& r, const CornerRadii& radii, Color c) {
    if (r.width <= 0 || r.height <= 0) return;
    set_color(impl_->cr, c);
    rounded_rect_path(impl_->cr, r, radii);
    cairo_fill(impl_->cr);
}

void Canvas::stroke_rounded_rect(const RectF& r, const CornerRadii& radii, Color c, double line_width) {
    if (r.width <= 0 || r.height <= 0) return;
    set_color(impl_->cr, c);
    cairo_set_line_width(impl_->cr, line_width);
    // Half-pixel inset so a 1-pixel line covers whole pixels.
    const double h = line_width / 2;
    rounded_rect_path(impl_->cr, {r.x + h, r.y + h, r.width - line_width, r.height - line_width}, radii);
    cairo_stroke(impl_->cr);
}

void Canvas::fill_ellipse(const RectF& r, Color c) {
    if (r.width <= 0 || r.height <= 0) return;
    auto* cr = impl_->cr;
    cairo_save(cr);
    cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
    cairo_scale(cr, r.width / 2, r.height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    set_color(cr, c);
    cairo_fill(cr);
}

void Canvas::draw_line(double x1, double y1, double x2, double y2, Color c, double line_width) {
    set_color(impl_->cr, c);
    cairo_set_line_width(impl_->cr, line_width);
    cairo_move_to(impl_->cr, x1, y1);
    cairo_line_to(impl_->cr, x2, y2);
    cairo_stroke(impl_->cr);
}

namespace {

void trace_path(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const auto& s : path.segments()) {
        switch (s.kind) {
        case Path::Segment::Kind::Move: cairo_move_to(cr, s.v[0], s.v[1]); break;
        case Path::Segment::Kind::Line: cairo_line_to(cr, s.v[0], s.v[1]); break;
        case Path::Segment::Kind::Curve: cairo_curve_to(cr, s.v[0], s.v[1], s.v[2], s.v[3], s.v[4], s.v[5]); break;
        case Path::Segment::Kind::Close: cairo_close_path(cr); break;
        }
    }
}

}  // namespace

void Canvas::stroke_path(const Path& path, Color c, double line_width) {
    auto* cr = impl_->cr;
    cairo_save(cr);
    trace_path(cr, path);
    set_color(cr, c);
    cairo_set_line_width(cr, line_width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Canvas::fill_path(const Path& path, Color c) {
    auto* cr = impl_->cr;
    trace_path(cr, path);
    set_color(cr, c);
    cairo_fill(cr);
}

void Canvas::draw_image(const Image& image, const RectF& dst, double opacity) {
    paint_image(impl_->cr, image, dst, opacity);
}

namespace {

PangoLayout* make_layout(cairo_t* cr, std::string_view utf8, const Font& font, double width, std::uint32_t flags,
                         double height = 0) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font.family.c_str());
    pango_font_description_set_absolute_size(desc, font.size_px * PANGO_SCALE);
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(font.weight));
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
    if (width > 0) {
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        if (flags & TEXT_SINGLE_LINE) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            pango_layout_set_ellipsize(layout, (flags & TEXT_END_ELLIPSIS) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
            if (!(flags & TEXT_END_ELLIPSIS)) pango_layout_set_width(layout, -1);
        } else {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            if (flags & TEXT_END_ELLIPSIS) {
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
                // Wrapped lines while they fit the height, the last one ellipsized
                // (pango's default would ellipsize the first line).
                if (height > 0) pango_layout_set_height(layout, int(height * PANGO_SCALE));
            }
        }
    }
    pango_layout_set_alignment(layout, (flags & TEXT_CENTER)  ? PANGO_ALIGN_CENTER
                                       : (flags & TEXT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                              : PANGO_ALIGN_LEFT);
    return layout;
}

}  // namespace

Size Canvas::draw_text(std::string_view utf8, const RectF& r, const Font& font, Color c, std::uint32_t flags) {
    auto* cr = impl_->cr;
    PangoLayout* layout = make_layout(cr, utf8, font, r.width, flags, r.height);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    double x = r.x;
    if (pango_layout_get_width(layout) < 0) {  // unbounded line: align by hand
        if (flags & TEXT_CENTER) x = r.x + (r.width - w) / 2;
        else if (flags & TEXT_RIGHT) x = r.x + r.width - w;
    }
    const double y = (flags & TEXT_VCENTER) ? r.y + (r.height - h) / 2 : r.y;
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    set_color(cr, c);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    return {w, h};
}

Size measure_text(std::string_view utf8, const Font& font, double wrap_width) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = make_layout(cr, utf8, font, wrap_width, wrap_width > 0 ? TEXT_WORD_BREAK : TEXT_SINGLE_LINE);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return {w, h};
}

}  // namespace ostrel::winsys
