// Composition of a top-level window, its children, its content layers and the
// windows it owns into one frame.
#include "cairo_util.h"
#include "state.h"

#include <algorithm>

namespace ostrel::winsys {

using namespace detail;

namespace {

// What one window contributes, copied out under the system lock.
struct Layer {
    Rect rect;  // relative to the frame
    std::optional<Region> region;
    std::shared_ptr<Surface> surface;
    std::shared_ptr<const Image> layered;
    double alpha = 1.0;
    std::vector<ContentLayer> content;
    std::vector<Layer> children;  // bottom of the z-order first
};

Layer snapshot_locked(const WindowRecord& w, Point origin) {
    Layer l;
    const Rect sr = screen_rect_locked(w);
    l.rect = sr.offset(-origin.x, -origin.y);
    l.region = w.region;
    l.surface = w.surface;
    if (w.ex_style & WS_EX_LAYERED) {
        l.layered = w.layered;
        l.alpha = w.layered_alpha / 255.0;
    }
    for (const auto& [id, c] : w.content)
        if (c.visible && c.source) l.content.push_back(c);
    for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
        auto c = find_locked(*it);
        if (c && (c->style & WS_VISIBLE)) l.children.push_back(snapshot_locked(*c, origin));
    }
    return l;
}

void clip_to(cairo_t* cr, const Layer& l) {
    if (l.region) {
        for (const auto& r : *l.region) {
            const Rect a = r.offset(l.rect.left, l.rect.top);
            cairo_rectangle(cr, a.left, a.top, a.width(), a.height());
        }
    } else {
        cairo_rectangle(cr, l.rect.left, l.rect.top, l.rect.width(), l.rect.height());
    }
    cairo_clip(cr);
}

void draw_layer(cairo_t* cr, const Layer& l) {
    cairo_save(cr);
    clip_to(cr, l);
    if (l.layered) {
        paint_image(cr, *l.layered, RectF::from(l.rect), l.alpha);
    } else if (l.layered == nullptr && l.surface) {
        std::lock_guard lock(l.surface->mutex);
        if (!l.surface->image.empty()) {
            cairo_surface_t* s = surface_over(l.surface->image);
            cairo_set_source_surface(cr, s, l.rect.left, l.rect.top);
            cairo_paint_with_alpha(cr, l.alpha);
            cairo_surface_destroy(s);
        }
    }
    for (const auto& c : l.content) {
        const RectF at = RectF::from(c.bounds.offset(l.rect.left, l.rect.top));
        auto frame = c.source->frame();
        if (frame && !frame->empty()) {
            cairo_save(cr);
            if (!c.radii.none()) {
                rounded_rect_path(cr, at, c.radii);
                cairo_clip(cr);
            }
            paint_image(cr, *frame, at, 1.0);
            cairo_restore(cr);
        }
        for (const auto& o : c.overlays) {
            if (!o.image || o.image->empty()) continue;
            paint_image(cr, *o.image,
                        RectF{at.x + o.offset.x, at.y + o.offset.y, double(o.image->width), double(o.image->height)},
                        1.0);
        }
    }
    for (const auto& child : l.children) draw_layer(cr, child);
    cairo_restore(cr);
}

bool owned_by_locked(const WindowRecord& w, Hwnd root) {
    int depth = 0;
    for (Hwnd o = w.owner; o != Hwnd::Null && depth < 16; ++depth) {
        if (o == root) return true;
        auto ow = find_locked(o);
        if (!ow) return false;
        o = ow->owner;
    }
    return false;
}

}  // namespace

std::expected<Image, Error> compose_window(Hwnd root_window) {
    std::vector<Layer> layers;
    Size size;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(root_window);
        if (!w) return std::unexpected(Error::InvalidWindow);
        const Rect r = screen_rect_locked(*w);
        size = {r.width(), r.height()};
        layers.push_back(snapshot_locked(*w, {r.left, r.top}));
        // Owned windows above their owner, bottom of the z-order first.
        const auto& tops = sys().top_levels;
        for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
            auto o = find_locked(*it);
            if (!o || o->hwnd == root_window || !(o->style & WS_VISIBLE) || (o->style & WS_MINIMIZE)) continue;
            if (owned_by_locked(*o, root_window)) layers.push_back(snapshot_locked(*o, {r.left, r.top}));
        }
    }
    Image frame = Image::blank(size.width, size.height);
    if (frame.empty()) return frame;
    cairo_surface_t* s = surface_over(frame);
    cairo_t* cr = cairo_create(s);
    for (const auto& l : layers) draw_layer(cr, l);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    return frame;
}

std::expected<std::vector<std::uint8_t>, Error> screenshot_png(Hwnd root_window) {
    auto frame = compose_window(root_window);
    if (!frame) return std::unexpected(frame.error());
    return encode_png(*frame);
}

}  // namespace ostrel::winsys
