// The canvas: cairo on our images, text through pango and fontconfig.
#include <ostrel/winsys/canvas.h>

#include "cairo_util.h"

#include <pango/pangocairo.h>

#include <list>
#include <string>
#include <unordered_map>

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

// Owns both cairo objects. The context goes first because it draws on the surface; the flush then
// completes any pending drawing into the image's pixels.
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

// Draws straight into the target's pixels, so the image must outlive the canvas and its pixel
// buffer must not be reallocated meanwhile.
Canvas::Canvas(Image& target) : impl_(std::make_unique<Impl>()) {
    impl_->surface = surface_over(target);
    impl_->cr = cairo_create(impl_->surface);
}

// Defaulted here because the unique_ptr can only delete Impl where its definition is known.
Canvas::~Canvas() = default;

void Canvas::save() { cairo_save(impl_->cr); }
void Canvas::restore() { cairo_restore(impl_->cr); }
void Canvas::translate(double dx, double dy) { cairo_translate(impl_->cr, dx, dy); }

// Clips intersect with the one in force, so a clip can only shrink the drawable area; only
// restore() back to an earlier save() widens it.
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
    // SOURCE replaces pixels, alpha included, so a transparent colour erases what was there
    // instead of leaving it. The clip still limits the area, and the restore brings back the usual
    // blending.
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
    // Cairo centres a stroke on its path. For a 100 by 20 rectangle at 0,0 and a line of 1, the
    // path runs from 0.5,0.5 to 99.5,19.5, and the line stays inside the rectangle.
    rounded_rect_path(impl_->cr, {r.x + h, r.y + h, r.width - line_width, r.height - line_width}, radii);
    cairo_stroke(impl_->cr);
}

void Canvas::fill_ellipse(const RectF& r, Color c) {
    // A zero scale would leave the context with a matrix that cannot be inverted, an error it
    // never recovers from.
    if (r.width <= 0 || r.height <= 0) return;
    auto* cr = impl_->cr;
    cairo_save(cr);
    cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
    // The ellipse is a unit circle, stretched: for 40 by 20 at 10,10 the centre is 30,20 and the
    // scales are 20 and 10.
    cairo_scale(cr, r.width / 2, r.height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // Restoring before the fill is fine: the path is not part of the saved state, and its points
    // were already transformed when added.
    cairo_restore(cr);
    set_color(cr, c);
    cairo_fill(cr);
}

// No inset here: a horizontal line of width 1 at y 10 spans 9.5 to 10.5, half of two pixel rows. A
// caller wanting one crisp row passes 10.5.
void Canvas::draw_line(double x1, double y1, double x2, double y2, Color c, double line_width) {
    set_color(impl_->cr, c);
    cairo_set_line_width(impl_->cr, line_width);
    cairo_move_to(impl_->cr, x1, y1);
    cairo_line_to(impl_->cr, x2, y2);
    cairo_stroke(impl_->cr);
}

namespace {

void trace_path(cairo_t* cr, const Path& path) {
    // Drops any path left in the context, which would otherwise be drawn along with this one.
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
    // Keeps the cap, join, miter limit and line width set below from reaching later strokes.
    cairo_save(cr);
    trace_path(cr, path);
    set_color(cr, c);
    cairo_set_line_width(cr, line_width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    // With a limit of 4, corners sharper than about 29 degrees are bevelled instead of growing a
    // long spike.
    cairo_set_miter_limit(cr, 4);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void Canvas::fill_path(const Path& path, Color c) {
    auto* cr = impl_->cr;
    trace_path(cr, path);
    set_color(cr, c);
    // Filling treats open subpaths as closed, so a path needs no close() for this.
    cairo_fill(cr);
}

void Canvas::draw_image(const Image& image, const RectF& dst, double opacity) {
    paint_image(impl_->cr, image, dst, opacity);
}

namespace {

// Returns a new reference, which the caller must release; LayoutCache does so on eviction and at
// its end.
PangoLayout* make_layout(cairo_t* cr, std::string_view utf8, const Font& font, double width, std::uint32_t flags,
                         double height = 0) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font.family.c_str());
    // An absolute size is in device units, not points, so no screen resolution is applied to
    // size_px.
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
            // Without an ellipsis a single line gets no width, so it neither wraps nor shortens.
            // Pango then has no box to align it in, and draw_text places it by hand.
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
    // Centre wins when both alignment flags are set.
    pango_layout_set_alignment(layout, (flags & TEXT_CENTER)  ? PANGO_ALIGN_CENTER
                                       : (flags & TEXT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                              : PANGO_ALIGN_LEFT);
    return layout;
}

// Laid-out texts, for this thread (pango's objects are not shared between
// threads): the chrome draws the same labels frame after frame, and shaping
// them again took most of a frame's painting. A layout follows the canvas it
// is drawn on (its scale and font options) before each use.
class LayoutCache {
public:
    ~LayoutCache() {
        for (auto& e : entries_) g_object_unref(e.layout);
    }
    // The cache keeps ownership of the returned layout: callers must not unref it, and should use
    // it before the next get(), which may evict it.
    PangoLayout* get(cairo_t* cr, std::string_view utf8, const Font& font, double width, std::uint32_t flags,
                     double height) {
        // Everything make_layout depends on must be in the key, or a text would get another's
        // layout. The text's length comes first so that text and family cannot run together: "ab"
        // with "cSans" and "abc" with "Sans" join to the same characters but differ in length.
        const double numbers[] = {double(utf8.size()), font.size_px, double(font.weight), font.italic ? 1.0 : 0.0,
                                  width,  double(flags), height};
        key_.assign(reinterpret_cast<const char*>(numbers), sizeof numbers);
        key_ += utf8;
        key_ += font.family;
        const auto drawn_on = Target::of(cr);
        if (const auto it = index_.find(key_); it != index_.end()) {
            // Splicing moves the node without invalidating its iterator, so the index needs no
            // update.
            entries_.splice(entries_.begin(), entries_, it->second);
            // Updating a layout for the same target still lays it out anew.
            if (it->second->target != drawn_on) {
                pango_cairo_update_layout(cr, it->second->layout);
                it->second->target = drawn_on;
            }
            return it->second->layout;
        }
        if (entries_.size() == kEntries) {
            // The index entry goes first, while the key it is looked up by still exists in the
            // list.
            index_.erase(entries_.back().key);
            g_object_unref(entries_.back().layout);
            entries_.pop_back();
        }
        // A new layout is made from this context, so it already suits the target recorded with it.
        entries_.push_front({key_, make_layout(cr, utf8, font, width, flags, height), drawn_on});
        index_.emplace(entries_.front().key, entries_.begin());
        return entries_.front().layout;
    }

private:
    static constexpr std::size_t kEntries = 512;
    // What a layout depends on in the context it is drawn in: the scale and
    // the font options.
    struct Target {
        double xx = 1, yx = 0, xy = 0, yy = 1;
        unsigned long options = 0;
        // The matrix's translation is left out, as moving a text does not change its layout;
        // scrolled labels thus need no update. The font options set on the context and those of
        // its surface are hashed together, since either can alter the glyphs.
        static Target of(cairo_t* cr) {
            cairo_matrix_t m;
            cairo_get_matrix(cr, &m);
            cairo_font_options_t* own = cairo_font_options_create();
            cairo_font_options_t* surface = cairo_font_options_create();
            cairo_get_font_options(cr, own);
            cairo_surface_get_font_options(cairo_get_target(cr), surface);
            const unsigned long options = cairo_font_options_hash(own) * 31 + cairo_font_options_hash(surface);
            cairo_font_options_destroy(own);
            cairo_font_options_destroy(surface);
            return {m.xx, m.yx, m.xy, m.yy, options};
        }
        friend bool operator==(const Target&, const Target&) = default;
    };
    struct Entry {
        std::string key;
        PangoLayout* layout;
        Target target;
    };
    // The list owns the layouts and the index points into it; both must change together.
    std::list<Entry> entries_;  // the most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::string key_;
};

PangoLayout* cached_layout(cairo_t* cr, std::string_view utf8, const Font& font, double width, std::uint32_t flags,
                           double height = 0) {
    // One cache per thread, destroyed with its layouts when the thread ends.
    thread_local LayoutCache cache;
    return cache.get(cr, utf8, font, width, flags, height);
}

}  // namespace

Size Canvas::draw_text(std::string_view utf8, const RectF& r, const Font& font, Color c, std::uint32_t flags) {
    auto* cr = impl_->cr;
    PangoLayout* layout = cached_layout(cr, utf8, font, r.width, flags, r.height);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    double x = r.x;
    // A text 50 wide centred in a box 200 wide starts 75 in. One 60 wide in a box of 40 starts 10
    // left of it, and the clip below cuts both ends.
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
    // The size is that of the whole layout, including parts the clip hid.
    return {w, h};
}

Size measure_text(std::string_view utf8, const Font& font, double wrap_width) {
    // Nothing is drawn on this one-pixel surface; it only gives pango a context to lay out with.
    // The layout stays in the cache after both are destroyed, and is updated if later used on a
    // canvas with another scale or font options.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout =
        cached_layout(cr, utf8, font, wrap_width, wrap_width > 0 ? TEXT_WORD_BREAK : TEXT_SINGLE_LINE);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return {w, h};
}

}  // namespace ostrel::winsys
