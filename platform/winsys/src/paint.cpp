// Painting into retained window surfaces, layered windows, content layers and
// the change listener.
#include "state.h"

#include <ostrel/winsys/testing/reset.h>

#include <utility>

namespace ostrel::winsys {

using namespace detail;

bool invalidate_rect(Hwnd hwnd, std::optional<Rect> rect, bool erase) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return false;
    mark_dirty(*w, rect, erase);
    return true;
}

// With an update rectangle of (0,0)-(10,10), validating (0,0)-(20,20) covers it and clears it,
// while validating (0,0)-(5,10) leaves all of it pending. No rectangle means the whole window.
bool validate_rect(Hwnd hwnd, std::optional<Rect> rect) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return false;
    // Partial validation keeps the whole update rectangle unless it is covered.
    if (!rect || (w->update && rect->intersect(*w->update) == *w->update)) {
        w->update.reset();
        w->erase = false;
    }
    return true;
}

std::optional<Rect> update_rect(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? w->update : std::nullopt;
}

bool update_window(Hwnd hwnd) {
    // With nothing to paint, or a hidden window, no message goes out and the result only tells
    // whether the window exists. Otherwise WM_PAINT is sent, not posted, so the painting is over
    // when this returns.
    if (!update_rect(hwnd) || !is_window_visible(hwnd)) return is_window(hwnd);
    send_message(hwnd, WM_PAINT, 0, 0);
    return true;
}

// The member order matters, because members are destroyed in reverse: the canvas goes while the
// surface is still locked, then the lock is released, and last the reference that keeps the
// surface and its mutex alive.
struct PaintSession::Impl {
    Hwnd hwnd;
    std::shared_ptr<Surface> surface;
    std::unique_lock<std::mutex> lock;
    Rect rect;
    std::optional<Canvas> canvas;
};

PaintSession::PaintSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moved-from session is left with a null impl_, so its destructor returns early and the change
// is reported once.
PaintSession::PaintSession(PaintSession&&) noexcept = default;

PaintSession::~PaintSession() {
    if (!impl_) return;
    // The handle is copied out because the report comes after the Impl is gone, when the surface
    // is no longer locked by this session.
    const Hwnd hwnd = impl_->hwnd;
    impl_.reset();  // the canvas flushes, then the surface unlocks
    report_change(hwnd);
}

// Made at the first drawing, so that a paint that draws nothing makes no pixels.
Canvas& PaintSession::canvas() {
    if (!impl_->canvas) {
        impl_->canvas.emplace(impl_->surface->drawable());
        // Coordinates stay those of the surface; the clip only keeps drawing outside the paint
        // rectangle from taking effect.
        impl_->canvas->clip(RectF::from(impl_->rect));
    }
    return *impl_->canvas;
}
Rect PaintSession::paint_rect() const { return impl_->rect; }

std::expected<PaintSession, Error> begin_paint(Hwnd hwnd) {
    auto w = find(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    // The session must be opened on the thread that owns the window; another thread gets
    // WrongThread and the update state stays untouched.
    if (!on_window_thread(*w)) return std::unexpected(Error::WrongThread);
    bool erase;
    Rect rect;
    {
        std::lock_guard lock(sys().mutex);
        // Without a pending update the whole window is painted, in its own coordinates: a 300 by
        // 200 window placed at (50,40) gives (0,0)-(300,200).
        rect = w->update.value_or(Rect{0, 0, w->rect.width(), w->rect.height()});
        erase = w->erase;
        // The update is cleared before any drawing, so an invalidation that arrives during the
        // erase or the paint counts as a new update and is not lost.
        w->update.reset();
        w->erase = false;
    }
    // Sent with neither the system lock nor the surface lock held, since the window procedure runs
    // inside this call and may call back into the window system.
    if (erase) send_message(hwnd, WM_ERASEBKGND, 0, 0);
    auto impl = std::make_unique<PaintSession::Impl>();
    impl->hwnd = hwnd;
    impl->surface = w->surface;
    // The surface stays locked for the life of the session. The mutex is not recursive, so a
    // second session on the same surface must not be opened on this thread before the first one
    // ends.
    impl->lock = std::unique_lock(w->surface->mutex);
    // Raised under the surface lock, once for each session, even if the session then draws
    // nothing.
    ++w->surface->version;
    impl->rect = rect;
    return PaintSession(std::move(impl));
}

std::expected<void, Error> update_layered_window(Hwnd hwnd, Image taken, std::optional<Point> position) {
    auto w = find(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    if (!(w->ex_style & WS_EX_LAYERED)) return std::unexpected(Error::InvalidArgument);
    // The image is shared and const: an update swaps in a new one and never edits pixels that
    // another holder of the old pointer may be reading.
    auto copy = std::make_shared<const Image>(std::move(taken));
    const Image& image = *copy;
    Rect r;
    {
        std::lock_guard lock(sys().mutex);
        w->layered = copy;
        r = w->rect;
    }
    // No position means the window keeps its current top left corner.
    const Point at = position.value_or(Point{r.left, r.top});
    // The window takes the size of the image. A 200 by 50 window given a 200 by 50 image and no
    // position skips this branch, while a 220 by 50 image resizes it.
    if (at.x != r.left || at.y != r.top || image.width != r.width() || image.height != r.height()) {
        if (on_window_thread(*w)) {
            (void)set_window_pos(hwnd, HWND_TOP, at.x, at.y, image.width, image.height, SWP_NOZORDER | SWP_NOACTIVATE);
            return {};
        }
        // Off the window's thread set_window_pos is not used; the rectangle is written straight
        // into the record under the lock.
        std::lock_guard lock(sys().mutex);
        w->rect = Rect::from_xywh(at.x, at.y, image.width, image.height);
    }
    report_change(hwnd);
    return {};
}

std::expected<void, Error> set_layered_alpha(Hwnd hwnd, std::uint8_t alpha) {
    return update_record(hwnd, [&](WindowRecord& w) { w.layered_alpha = alpha; });
}

void set_change_listener(std::function<void(Hwnd root)> listener) {
    std::lock_guard lock(sys().mutex);
    sys().change_listener = std::move(listener);
}

// A layer's source that goes is dropped after the system lock: its end may
// call into the window system (a page's content closes its popup windows),
// and under the lock that waited on itself for ever.
std::expected<void, Error> set_content_layer(Hwnd hwnd, std::uint64_t id, ContentLayer layer) {
    ContentLayer replaced;
    return update_record(hwnd, [&](WindowRecord& w) {
        // An id not seen before gets an empty slot first, so the exchange then hands back an empty
        // layer.
        auto& slot = w.content[id];
        replaced = std::exchange(slot, std::move(layer));
    });
}

bool remove_content_layer(Hwnd hwnd, std::uint64_t id) {
    bool removed = false;
    decltype(WindowRecord::content)::node_type gone;  // dropped after the lock, as above
    {
        std::lock_guard lock(sys().mutex);
        if (auto w = find_locked(hwnd)) {
            // extract unlinks the entry without destroying the layer; an unknown id gives an empty
            // node, and then nothing is reported.
            gone = w->content.extract(id);
            removed = !gone.empty();
        }
    }
    if (removed) report_change(hwnd);
    return removed;
}

std::optional<ContentLayer> content_layer(Hwnd hwnd, std::uint64_t id) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::nullopt;
    if (auto it = w->content.find(id); it != w->content.end()) return it->second;
    return std::nullopt;
}

std::vector<std::uint64_t> content_layer_ids(Hwnd hwnd) {
    std::vector<std::uint64_t> out;
    std::lock_guard lock(sys().mutex);
    if (auto w = find_locked(hwnd))
        for (const auto& [id, layer] : w->content) out.push_back(id);
    return out;
}

void notify_content_changed(Hwnd hwnd) { report_change(hwnd); }

void reset_for_tests() {
    // Holds the records until the function ends, so that clearing the window map does not destroy
    // them under the system lock.
    std::vector<std::shared_ptr<WindowRecord>> windows;
    std::vector<std::shared_ptr<ThreadQueue>> queues;
    {
        std::lock_guard lock(sys().mutex);
        auto& s = sys();
        for (auto& [h, w] : s.windows) windows.push_back(w);
        s.windows.clear();
        s.classes.clear();
        s.top_levels.clear();
        s.message_only.clear();
        // Queues stay registered, because live threads keep theirs in a thread-local holder. They
        // are gathered here and emptied below, once the system lock is released.
        for (auto& [id, weak] : s.queues)
            if (auto q = weak.lock()) queues.push_back(q);
        s.focus = s.active = s.capture = s.tracking = s.hover = Hwnd::Null;
        s.tracking_flags = 0;
        s.cursor = CursorId::Arrow;
        s.cursor_image = nullptr;
        s.hover_content = false;
        s.content_cursor.reset();
        s.content_cursor_image = nullptr;
        s.cursor_listener = nullptr;
        s.cursor_pos = {};
        s.async_keys = {};
        s.sync_keys = {};
        s.double_click_ms = 500;
        s.pointers.clear();
        s.client_area_animation = true;
        s.monitors = default_monitors();
        s.change_listener = nullptr;
        s.spot_listener = nullptr;
        s.accessibility = nullptr;
        s.accessibility_changes = nullptr;
        s.clipboard = nullptr;
        s.clipboard_offer = nullptr;
        s.clipboard_reader = nullptr;
        s.primary = nullptr;
        s.primary_offer = nullptr;
        s.uncomposed.clear();
        s.clock = std::make_shared<SteadyClock>();
    }
    for (auto& q : queues) {
        std::deque<PostedMessage> dropped;  // destroyed after the lock is released
        std::lock_guard lock(q->mutex);
        dropped.swap(q->posted);
        q->sent.clear();
        q->input.clear();
        q->translated.clear();
        q->timers.clear();
        q->dirty.clear();
        // A quit request left over would otherwise end the next message loop on that thread.
        q->quit = false;
    }
}

}  // namespace ostrel::winsys
