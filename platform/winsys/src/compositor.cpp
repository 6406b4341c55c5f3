// Composition of a top-level window, its children, its content layers and the
// windows it owns into one frame.
#include "cairo_util.h"
#include "state.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <utility>

namespace ostrel::winsys {

using namespace detail;

namespace {

// What one window contributes, copied out under the system lock.
struct Layer {
    Hwnd hwnd = Hwnd::Null;
    Rect rect;  // relative to the frame
    std::optional<Region> region;
    std::shared_ptr<Surface> surface;
    std::shared_ptr<const Image> pixels;  // the surface's, as taken for this frame
    std::shared_ptr<const Image> layered;
    double alpha = 1.0;
    std::vector<ContentLayer> content;
    std::vector<std::uint64_t> content_ids;  // the window's ids of `content`
    std::vector<std::shared_ptr<const Image>> frames;  // content's, as taken for this frame; null: none or covered
    std::vector<Layer> children;  // bottom of the z-order first
    // Top-level windows only: their frame's corners and border.
    Hwnd top_level = Hwnd::Null;
    FrameColor border;
    double corner_radius = 0;
};

Layer snapshot_locked(const WindowRecord& w, Point origin) {
    Layer l;
    l.hwnd = w.hwnd;
    const Rect sr = screen_rect_locked(w);
    l.rect = sr.offset(-origin.x, -origin.y);
    l.region = w.region;
    l.surface = w.surface;
    if (w.ex_style & WS_EX_LAYERED) {
        l.layered = w.layered;
        l.alpha = w.layered_alpha / 255.0;
    }
    for (const auto& [id, c] : w.content)
        if (c.visible && c.source) {
            l.content.push_back(c);
            l.content_ids.push_back(id);
        }
    for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
        auto c = find_locked(*it);
        if (c && (c->style & WS_VISIBLE)) l.children.push_back(snapshot_locked(*c, origin));
    }
    return l;
}

Layer top_level_snapshot_locked(const WindowRecord& w, Point origin) {
    Layer l = snapshot_locked(w, origin);
    l.top_level = w.hwnd;
    l.border = w.frame.border;
    return l;
}

void frame_path(cairo_t* cr, const Layer& l, double inset) {
    const RectF r{l.rect.left + inset, l.rect.top + inset, l.rect.width() - 2 * inset, l.rect.height() - 2 * inset};
    if (l.corner_radius > 0)
        rounded_rect_path(cr, r, CornerRadii::all(l.corner_radius - inset));
    else
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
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

bool hides_what_lies_beneath(const ContentLayer& c, const Image& frame);

void draw_layer(cairo_t* cr, const Layer& l) {
    cairo_save(cr);
    clip_to(cr, l);
    if (l.corner_radius > 0) {
        frame_path(cr, l, 0);
        cairo_clip(cr);
    }
    if (l.layered) {
        paint_image(cr, *l.layered, RectF::from(l.rect), l.alpha);
    } else if (l.pixels && !l.pixels->empty()) {
        cairo_save(cr);
        // What an opaque page covers whole is not drawn beneath it: a page's
        // every frame drew the window's own pixels there first.
        bool covered = false;
        for (std::size_t i = 0; i < l.content.size(); ++i) {
            const auto& c = l.content[i];
            const auto& frame = l.frames[i];
            // Only a frame known to be opaque: the others' pixels are not looked at twice.
            if (!frame || !frame->opaque || !hides_what_lies_beneath(c, *frame)) continue;
            if (!covered) {
                cairo_new_path(cr);
                cairo_rectangle(cr, l.rect.left, l.rect.top, l.rect.width(), l.rect.height());
                covered = true;
            }
            const Rect at = c.bounds.offset(l.rect.left, l.rect.top);
            cairo_rectangle(cr, at.left, at.top, at.width(), at.height());
        }
        if (covered) {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_clip(cr);
        }
        cairo_surface_t* s = surface_over(*l.pixels);
        cairo_set_source_surface(cr, s, l.rect.left, l.rect.top);
        cairo_paint_with_alpha(cr, l.alpha);
        cairo_surface_destroy(s);
        cairo_restore(cr);
    }
    for (const auto& c : l.content) {
        const RectF at = RectF::from(c.bounds.offset(l.rect.left, l.rect.top));
        const auto& frame = l.frames[std::size_t(&c - l.content.data())];
        if (frame && !frame->empty()) {
            cairo_save(cr);
            if (!c.radii.none()) rounded_rect_path(cr, at, c.radii);
            else cairo_rectangle(cr, at.x, at.y, at.width, at.height);
            cairo_clip(cr);
            // Pixel for pixel: a frame taken before the layer's last resize is
            // shown cut or short until the next one, never stretched.
            paint_image(cr, *frame, RectF{at.x, at.y, double(frame->width), double(frame->height)}, 1.0);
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
    if (l.border.kind == FrameColor::Kind::Set) {
        frame_path(cr, l, 0.5);
        set_color(cr, l.border.color);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// A content layer in drawing order: the part of the frame it can show (inside
// the windows it sits in), and whether what it draws there is all it draws
// (no window region cuts it).
struct Placed {
    Layer* layer;
    std::size_t index;
    Rect shown;
    bool uncut;
};

void place_content(Layer& l, const Rect& clip, bool uncut, std::vector<Placed>& out) {
    const Rect inside = clip.intersect(l.rect);
    uncut = uncut && !l.region;
    l.frames.assign(l.content.size(), nullptr);
    for (std::size_t i = 0; i < l.content.size(); ++i)
        out.push_back({&l, i, l.content[i].bounds.offset(l.rect.left, l.rect.top).intersect(inside), uncut});
    for (auto& child : l.children) place_content(child, inside, uncut, out);
}

// Whether a frame covers all of its layer with opaque pixels.
bool hides_what_lies_beneath(const ContentLayer& c, const Image& frame) {
    if (!c.radii.none() || frame.width < c.bounds.width() || frame.height < c.bounds.height()) return false;
    if (frame.opaque) return true;
    // A page's every frame comes here whole: the alphas of a block are
    // and-ed together (which the compiler vectorises) before one test.
    constexpr std::size_t kBlock = 256;
    const std::uint32_t* p = frame.pixels.data();
    for (std::size_t at = 0, n = frame.pixels.size(); at < n; at += kBlock) {
        std::uint32_t all = 0xFFFFFFFFu;
        for (std::size_t i = at, end = std::min(n, at + kBlock); i < end; ++i) all &= p[i];
        if (pixel_a(all) != 0xFF) return false;
    }
    return true;
}

// Each window keeps the frame each of its content layers showed in the last
// composition put on the display. A source's frame() may have moved on since:
// a screenshot takes these, so it shows the page the screen shows, not a newer
// frame (or an older one a source not drawn on the screen held) that never
// reached it. Kept in the window's record: it lives as long as the window
// system, which the presenter's thread may still reach at exit.
using ContentKey = std::pair<Hwnd, std::uint64_t>;

void for_each_layer(std::vector<Layer>& layers, const auto& f) {
    const auto visit = [&](const auto& self, Layer& l) -> void {
        f(l);
        for (auto& child : l.children) self(self, child);
    };
    for (auto& l : layers) visit(visit, l);
}

void keep_displayed(std::vector<Layer>& layers) {
    std::lock_guard lock(sys().mutex);
    for_each_layer(layers, [](Layer& l) {
        const auto w = find_locked(l.hwnd);
        if (!w) return;
        w->displayed.clear();
        for (std::size_t i = 0; i < l.content.size(); ++i) w->displayed[l.content_ids[i]] = l.frames[i];
    });
}

std::map<ContentKey, std::shared_ptr<const Image>> displayed_frames(std::vector<Layer>& layers) {
    std::map<ContentKey, std::shared_ptr<const Image>> out;
    std::lock_guard lock(sys().mutex);
    for_each_layer(layers, [&](Layer& l) {
        const auto w = find_locked(l.hwnd);
        if (!w) return;
        for (const auto id : l.content_ids)
            if (const auto it = w->displayed.find(id); it != w->displayed.end()) out[{l.hwnd, id}] = it->second;
    });
    return out;
}

// Takes the content layers' frames, top first. A layer that shows nothing,
// or only where an opaque frame above it covers it, is not asked for one:
// a live source then takes no more frames for it.
void take_frames(std::vector<Layer>& layers, const Rect& whole, bool as_displayed) {
    std::vector<Placed> placed;
    for (auto& l : layers) place_content(l, whole, true, placed);
    std::map<ContentKey, std::shared_ptr<const Image>> on_screen;
    if (as_displayed) on_screen = displayed_frames(layers);
    std::vector<Rect> covered;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const Rect shown = it->shown;
        if (shown.empty() || std::ranges::any_of(covered, [&](const Rect& c) { return c.intersect(shown) == shown; }))
            continue;
        const ContentLayer& c = it->layer->content[it->index];
        const auto displayed_frame = on_screen.find({it->layer->hwnd, it->layer->content_ids[it->index]});
        auto frame = displayed_frame != on_screen.end() ? displayed_frame->second : c.source->frame();
        // Only a frame with something beneath it is looked at for opacity.
        const bool over_another = std::any_of(std::next(it), placed.rend(), [&](const Placed& below) {
            return !below.shown.empty() && shown.intersect(below.shown) == below.shown;
        });
        if (frame && it->uncut && over_another && hides_what_lies_beneath(c, *frame)) covered.push_back(shown);
        it->layer->frames[it->index] = std::move(frame);
    }
}

// The windows' own pixels as they are now, before any content is asked for its
// frame: a window changes what it shows (its owner key, a content layer's
// source) before it repaints for it, so pixels read after the frames could show
// the next page's chrome over the last page's frame.
void take_pixels(Layer& l) {
    if (!l.layered && l.surface) {
        Surface& s = *l.surface;
        std::lock_guard lock(s.mutex);
        if (s.copy_version != s.version || (!s.copy && !s.image.empty())) {
            // Not drawn since its last resize: nothing of its own to show.
            s.copy = s.image.empty() ? nullptr : std::make_shared<const Image>(s.image);
            s.copy_version = s.version;
        }
        l.pixels = s.copy;
    }
    for (auto& child : l.children) take_pixels(child);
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

namespace {

// A window's layers as taken for one composition, with their pixels and
// content frames; empty `layers` when the window has no size.
struct Snapshot {
    std::vector<Layer> layers;
    Size size;
    std::uint64_t seq = 0;
};

std::expected<Snapshot, Error> take_snapshot(Hwnd root_window, const ComposeOptions& options) {
    Snapshot snap;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(root_window);
        if (!w) return std::unexpected(Error::InvalidWindow);
        snap.seq = sys().change_seq;
        const Rect r = screen_rect_locked(*w);
        snap.size = {r.width(), r.height()};
        if (snap.size.width <= 0 || snap.size.height <= 0) return snap;
        snap.layers.push_back(w->parent == Hwnd::Null ? top_level_snapshot_locked(*w, {r.left, r.top})
                                                      : snapshot_locked(*w, {r.left, r.top}));
        // Owned windows above their owner, bottom of the z-order first.
        const auto& tops = sys().top_levels;
        for (auto it = tops.rbegin(); options.owned_windows && it != tops.rend(); ++it) {
            auto o = find_locked(*it);
            if (!o || o->hwnd == root_window || !(o->style & WS_VISIBLE) || (o->style & WS_MINIMIZE)) continue;
            if (owned_by_locked(*o, root_window)) snap.layers.push_back(top_level_snapshot_locked(*o, {r.left, r.top}));
        }
    }
    for (auto& l : snap.layers)
        if (l.top_level != Hwnd::Null) l.corner_radius = frame_corner_radius(l.top_level);
    for (auto& l : snap.layers) take_pixels(l);
    take_frames(snap.layers, Rect{0, 0, snap.size.width, snap.size.height}, options.as_displayed);
    if (options.to_display) keep_displayed(snap.layers);
    return snap;
}

// The opaque content frame beneath everything else drawn in a part of the
// frame, and what is drawn over it there (other windows, overlays, corners and
// border lines): the part is that frame's pixels but for those.
struct Cover {
    const Image* frame = nullptr;
    Point at;  // the frame's top-left in the window
    std::vector<Rect> over;
    bool blocked = false;  // something beneath no opaque frame shows in the part
};

bool holds(const Rect& outer, const Rect& inner) { return outer.intersect(inner) == inner; }

void add_over(Cover& c, const Rect& r, const Rect& part) {
    if (const Rect in = r.intersect(part); !in.empty()) c.over.push_back(in);
}

void add_corners(Cover& c, const Rect& r, double radius, const Rect& part) {
    if (radius <= 0) return;
    const auto k = static_cast<std::int32_t>(std::ceil(radius));
    for (const Rect& corner : {Rect::from_xywh(r.left, r.top, k, k), Rect::from_xywh(r.right - k, r.top, k, k),
                               Rect::from_xywh(r.left, r.bottom - k, k, k), Rect::from_xywh(r.right - k, r.bottom - k, k, k)})
        add_over(c, corner, part);
}

// Looks down through a layer that holds all of `part`, the reverse of
// draw_layer's order; true once the frame is found or the part blocked.
bool look_down(const Layer& l, const Rect& part, Cover& c) {
    if (l.region) return c.blocked = true;
    add_corners(c, l.rect, l.corner_radius, part);
    if (l.border.kind == FrameColor::Kind::Set)
        for (const Rect& edge : {Rect{l.rect.left, l.rect.top, l.rect.right, l.rect.top + 1},
                                 Rect{l.rect.left, l.rect.bottom - 1, l.rect.right, l.rect.bottom},
                                 Rect{l.rect.left, l.rect.top, l.rect.left + 1, l.rect.bottom},
                                 Rect{l.rect.right - 1, l.rect.top, l.rect.right, l.rect.bottom}})
            add_over(c, edge, part);
    for (auto child = l.children.rbegin(); child != l.children.rend(); ++child) {
        if (holds(child->rect, part)) {
            if (look_down(*child, part, c)) return true;
        } else {
            add_over(c, child->rect, part);
        }
    }
    for (std::size_t i = l.content.size(); i-- > 0;) {
        const auto& content = l.content[i];
        const Rect at = content.bounds.offset(l.rect.left, l.rect.top);
        for (const auto& o : content.overlays)
            if (o.image && !o.image->empty())
                add_over(c, Rect::from_xywh(at.left + o.offset.x, at.top + o.offset.y, o.image->width, o.image->height),
                         part);
        const auto& frame = l.frames[i];
        if (!frame || frame->empty()) continue;
        const Rect drawn = Rect::from_xywh(at.left, at.top, frame->width, frame->height).intersect(at);
        if (frame->opaque && holds(drawn, part)) {
            c.frame = frame.get();
            c.at = {at.left, at.top};
            const auto& r = content.radii;
            add_corners(c, at, std::max({r.top_left, r.top_right, r.bottom_left, r.bottom_right}), part);
            return true;
        }
        add_over(c, drawn, part);
    }
    if (l.layered || (l.pixels && !l.pixels->empty())) return c.blocked = true;
    return false;
}

Cover cover_of(const std::vector<Layer>& layers, const Rect& part) {
    Cover c;
    for (auto l = layers.rbegin(); l != layers.rend() && !c.blocked; ++l) {
        if (!holds(l->rect, part)) {
            add_over(c, l->rect, part);
            continue;
        }
        if (look_down(*l, part, c)) break;
    }
    if (!c.frame) c.blocked = true;
    return c;
}

// Draws the layers over `frame`, whose top-left is `origin` in the window;
// within `parts` (in the window) only, which are cleared first.
void draw_layers(Image& frame, const std::vector<Layer>& layers, std::optional<std::span<const Rect>> parts,
                 Point origin = {}) {
    std::vector<Rect> drawn;
    if (parts) {
        // A part that a page's opaque frame shows is that frame's pixels,
        // copied, but for what lies over it: only that is cleared and drawn
        // through the drawing library, which took more than half a
        // millisecond of a whole page's every frame.
        for (const Rect& part : *parts) {
            Cover c = cover_of(layers, part);
            std::int64_t over = 0;
            for (const Rect& r : c.over) over += std::int64_t(r.width()) * r.height();
            if (c.blocked || over * 2 > std::int64_t(part.width()) * part.height()) {
                drawn.push_back(part);
                continue;
            }
            drawn.insert(drawn.end(), c.over.begin(), c.over.end());
            const auto width = static_cast<std::size_t>(part.width());
            for (std::int32_t y = part.top; y < part.bottom; ++y) {
                const std::uint32_t* from = c.frame->pixels.data() +
                                            std::size_t(y - c.at.y) * std::size_t(c.frame->width) +
                                            std::size_t(part.left - c.at.x);
                std::uint32_t* to = frame.pixels.data() + std::size_t(y - origin.y) * std::size_t(frame.width) +
                                    std::size_t(part.left - origin.x);
                std::transform(from, from + width, to, [](std::uint32_t p) { return p | 0xFF000000u; });
            }
        }
        if (drawn.empty()) return;
        parts = std::span<const Rect>(drawn);
    }
    cairo_surface_t* s = surface_over(frame);
    cairo_t* cr = cairo_create(s);
    if (origin != Point{}) cairo_translate(cr, -origin.x, -origin.y);
    if (parts) {
        for (const Rect& part : *parts) cairo_rectangle(cr, part.left, part.top, part.width(), part.height());
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    for (const auto& l : layers) draw_layer(cr, l);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
}

void composed(Hwnd root_window, std::uint64_t seq) {
    {
        std::lock_guard lock(sys().mutex);
        auto& st = sys();
        if (auto it = st.uncomposed.find(std::uintptr_t(root_window)); it != st.uncomposed.end() && it->second <= seq)
            st.uncomposed.erase(it);
        ++st.compositions;
    }
    sys().composed.notify_all();
}

}  // namespace

// What a retained frame was drawn from, layer by layer in drawing order. The
// images are held, not only their addresses: a new image at a freed one's
// address would pass for the old.
struct ComposedFrom {
    struct Content {
        Rect at;  // in the frame
        CornerRadii radii;
        std::shared_ptr<const Image> frame;
        std::vector<ContentOverlay> overlays;
    };
    struct Drawn {
        Hwnd hwnd = Hwnd::Null;
        Rect rect;
        std::optional<Region> region;
        std::shared_ptr<const Image> pixels, layered;
        double alpha = 1.0;
        std::size_t children = 0;
        Hwnd top_level = Hwnd::Null;
        FrameColor border;
        double corner_radius = 0;
        std::vector<Content> content;
    };
    std::vector<Drawn> layers;
};

namespace {

void flatten(const Layer& l, std::vector<ComposedFrom::Drawn>& out) {
    ComposedFrom::Drawn d{l.hwnd,     l.rect,   l.region,          l.pixels, l.layered, l.alpha, l.children.size(),
                          l.top_level, l.border, l.corner_radius, {}};
    for (std::size_t i = 0; i < l.content.size(); ++i)
        d.content.push_back({l.content[i].bounds.offset(l.rect.left, l.rect.top), l.content[i].radii, l.frames[i],
                             l.content[i].overlays});
    out.push_back(std::move(d));
    for (const auto& child : l.children) flatten(child, out);
}

Rect overlays_box(const ComposedFrom::Content& c) {
    Rect box;
    for (const auto& o : c.overlays)
        if (o.image)
            box = box.unite(Rect::from_xywh(c.at.left + o.offset.x, c.at.top + o.offset.y, o.image->width,
                                            o.image->height));
    return box;
}

bool same_overlays(const std::vector<ContentOverlay>& a, const std::vector<ContentOverlay>& b) {
    return std::ranges::equal(a, b, [](const ContentOverlay& x, const ContentOverlay& y) {
        return x.offset == y.offset && x.image == y.image;
    });
}

// The part of the frame where `now` draws other pixels than `was`; none when
// anything but pixels changed (a window or a layer moved, came or went),
// which redraws all of it.
std::optional<Rect> changed_part(const ComposedFrom& was, const ComposedFrom& now) {
    if (was.layers.size() != now.layers.size()) return std::nullopt;
    Rect box;
    for (std::size_t i = 0; i < now.layers.size(); ++i) {
        const auto& a = was.layers[i];
        const auto& b = now.layers[i];
        if (a.hwnd != b.hwnd || a.rect != b.rect || a.region != b.region || !a.layered != !b.layered ||
            a.alpha != b.alpha || a.children != b.children || a.top_level != b.top_level || a.border != b.border ||
            a.corner_radius != b.corner_radius || a.content.size() != b.content.size())
            return std::nullopt;
        // A layered window's new picture (a sliding page, say) is drawn over
        // the last frame like a repaint.
        if (a.layered != b.layered)
            box = box.unite(b.layered->width == a.layered->width && b.layered->height == a.layered->height
                                ? changed_part(a.layered.get(), *b.layered).offset(b.rect.left, b.rect.top)
                                : b.rect);
        // A repaint may leave most pixels as they were (a hover's row, a
        // whole repaint of the same chrome): only those that differ count.
        if (a.pixels != b.pixels)
            box = box.unite(b.pixels && !b.pixels->empty()
                                ? changed_part(a.pixels.get(), *b.pixels).offset(b.rect.left, b.rect.top)
                                : b.rect);
        for (std::size_t j = 0; j < b.content.size(); ++j) {
            const auto& x = a.content[j];
            const auto& y = b.content[j];
            if (x.at != y.at || !(x.radii == y.radii)) return std::nullopt;
            const bool same_overlays_now = same_overlays(x.overlays, y.overlays);
            if (x.frame == y.frame && same_overlays_now) continue;
            // A page's next frame mostly repeats the last one (a caret, a
            // counter): only where they differ counts.
            const bool comparable = x.frame && y.frame && x.frame->width == y.frame->width &&
                                    x.frame->height == y.frame->height;
            // A frame that says where it differs from the one drawn last is
            // taken at its word: comparing a whole page's words to find a
            // caret took a fraction of a millisecond of every frame.
            const bool follows = comparable && x.frame->serial != 0 && y.frame->follows &&
                                 y.frame->follows->serial == x.frame->serial;
            const Rect frame_part =
                comparable ? (follows ? y.frame->follows->part : changed_part(x.frame.get(), *y.frame))
                                 .offset(y.at.left, y.at.top)
                                 .intersect(y.at)
                           : y.at;
            const Rect overlays = same_overlays_now ? Rect{} : overlays_box(x).unite(overlays_box(y));
            box = box.unite(frame_part.unite(overlays).intersect(b.rect));
        }
    }
    return box;
}

}  // namespace

std::expected<Image, Error> compose_window(Hwnd root_window, const ComposeOptions& options) {
    auto snap = take_snapshot(root_window, options);
    if (!snap) return std::unexpected(snap.error());
    Image frame = Image::blank(snap->size.width, snap->size.height);
    if (frame.empty()) return frame;
    draw_layers(frame, snap->layers, std::nullopt);
    composed(root_window, snap->seq);
    return frame;
}

std::expected<Rect, Error> recompose_window(Hwnd root_window, const ComposeOptions& options,
                                            RetainedComposition& last) {
    auto snap = take_snapshot(root_window, options);
    if (!snap) return std::unexpected(snap.error());
    const Rect whole{0, 0, std::max(0, snap->size.width), std::max(0, snap->size.height)};
    if (whole.empty()) {
        last = {};
        return Rect{};
    }
    auto from = std::make_shared<ComposedFrom>();
    for (const auto& l : snap->layers) flatten(l, from->layers);
    std::optional<Rect> part;
    if (last.from && last.frame.width == whole.width() && last.frame.height == whole.height())
        part = changed_part(*last.from, *from);
    if (!part) {
        // Cleared in place at the same size: a fresh frame of a window's size
        // took a page fault every 4 KiB (a layered window's new alpha comes
        // here thirty times a second).
        if (last.frame.width == whole.width() && last.frame.height == whole.height())
            std::ranges::fill(last.frame.pixels, 0u);
        else
            last.frame = Image::blank(whole.width(), whole.height());
        draw_layers(last.frame, snap->layers, std::nullopt);
        part = whole;
    } else if (part = part->intersect(whole); !part->empty()) {
        draw_layers(last.frame, snap->layers, std::span<const Rect>(&*part, 1));
    }
    last.retired = std::exchange(last.from, std::move(from));
    composed(root_window, snap->seq);
    return *part;
}

std::expected<void, Error> compose_window_parts(Hwnd root_window, const ComposeOptions& options, Rect area,
                                                std::span<const Rect> parts, Image& frame) {
    auto snap = take_snapshot(root_window, options);
    if (!snap) return std::unexpected(snap.error());
    if (frame.width != area.width() || frame.height != area.height()) frame = Image::blank(area.width(), area.height());
    if (frame.empty()) return {};
    const Rect whole = Rect{0, 0, snap->size.width, snap->size.height}.intersect(area);
    std::vector<Rect> inside;
    for (const Rect& r : parts)
        if (const Rect in = r.intersect(whole); !in.empty()) inside.push_back(in);
    if (!inside.empty())
        draw_layers(frame, snap->layers, std::span<const Rect>(inside), Point{area.left, area.top});
    composed(root_window, snap->seq);
    return {};
}

std::expected<void, Error> flush_composition() {
    using namespace std::chrono_literals;
    auto& s = sys();
    std::unique_lock lock(s.mutex);
    if (!s.change_listener) return std::unexpected(Error::DisplayUnavailable);
    const std::uint64_t target = s.change_seq;
    const auto pending = [&] {
        return std::ranges::any_of(s.uncomposed, [&](const auto& e) {
            return e.second <= target && find_locked(static_cast<Hwnd>(e.first)) != nullptr;
        });
    };
    if (pending()) {
        s.composed.wait_for(lock, 100ms, [&] { return !pending(); });
    } else {
        const std::uint64_t seen = s.compositions;
        s.composed.wait_for(lock, 16ms, [&] { return s.compositions != seen; });
    }
    return {};
}

std::expected<void, Error> flush_display(std::chrono::milliseconds limit) {
    std::function<void(std::chrono::milliseconds)> flush;
    {
        std::lock_guard lock(sys().mutex);
        flush = sys().display_flush;
    }
    if (!flush) return std::unexpected(Error::DisplayUnavailable);
    flush(limit);
    return {};
}

void set_display_flush(std::function<void(std::chrono::milliseconds limit)> flush) {
    std::lock_guard lock(sys().mutex);
    sys().display_flush = std::move(flush);
}

std::expected<std::vector<std::uint8_t>, Error> screenshot_png(Hwnd root_window) {
    auto frame = compose_window(root_window, {.as_displayed = true});
    if (!frame) return std::unexpected(frame.error());
    return encode_png(*frame);
}

}  // namespace ostrel::winsys
