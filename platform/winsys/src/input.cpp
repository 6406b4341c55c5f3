// Input state and translation: focus, activation, capture, leave tracking,
// the cursor, key state on a fixed US layout, double clicks, the move/size
// loop, and the monitor list with its DPI.
#include "state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ostrel::winsys {

using namespace detail;

namespace {

// Takes raw pointer and key input, finds the thread and window it belongs to, and turns it into
// window messages or events for content layers. The inject functions update the asynchronous key
// state and queue the input on a window's thread; that thread later translates it, updates the
// synchronous key state and does its own hit test. Focus, activation, capture, hover, cursor and
// monitors are shared by all threads under one system lock, which is released before listeners and
// window procedures run, since they may call back in. The move/size loop, the last click, the
// pressed content layer and the menu flag are kept per thread.
struct MoveSizeState {
    bool active = false;
    // Set by `move_size_takes` when the drag ends and read by the loop's wait condition; `active`
    // stays true until the loop itself has returned from waiting.
    bool done = false;
    Hwnd hwnd = Hwnd::Null;
    // The hit code that began the loop: the caption moves the window, while an edge or corner code
    // picks the sides that follow the pointer.
    std::intptr_t hit = HTNOWHERE;
    Point start_cursor;
    // The rectangle at the start. Each move is worked out from this and `start_cursor`, never from
    // the previous move, so clamping and rounding do not add up, and Escape can restore it.
    Rect start_rect;
};
thread_local MoveSizeState t_move_size;

// The previous press, against which `route_pointer` tests the next one for a double click.
struct LastClick {
    Hwnd hwnd = Hwnd::Null;
    PointerButton button = PointerButton::None;
    std::uint64_t time = 0;
    Point screen;
};
thread_local LastClick t_last_click;

// The content layer that took a mouse press, with the buttons still down on
// it: their releases reach it wherever the pointer is when they come (over
// the chrome, or held by a menu the press opened), as the display gives a
// release to the window that took its press. Else the page keeps the button
// down, and the next press of it may be lost there.
struct PressedContent {
    // Weak, so a remembered press does not keep the source of a closed layer alive.
    std::weak_ptr<ContentSource> source;
    Point origin;  // the layer's corner on the screen
    // One bit for each button, as given by `content_button_bit`.
    std::uint8_t buttons = 0;
};
thread_local PressedContent t_pressed_content;

// Uses the same bits as the `buttons` field of content events. Buttons that give 0 are not tracked
// for a later release.
std::uint8_t content_button_bit(PointerButton b) {
    switch (b) {
    case PointerButton::Left: return 1;
    case PointerButton::Right: return 2;
    case PointerButton::Middle: return 4;
    default: return 0;
    }
}
thread_local bool t_menu_mode = false;

// Gives 0 for no button or an unlisted one, which `apply_key` ignores, so callers need no test of
// their own.
std::uint32_t button_vk(PointerButton b) {
    switch (b) {
    case PointerButton::Left: return VK_LBUTTON;
    case PointerButton::Right: return VK_RBUTTON;
    case PointerButton::Middle: return VK_MBUTTON;
    default: return 0;
    }
}

// The high bit is set while the key is down and the low bit flips on each new press. From 0x00 a
// press gives 0x81, a repeated press stays 0x81, the release gives 0x01, and the next press gives
// 0x80. Codes outside 1 to 255 are ignored.
void apply_key(std::array<std::uint8_t, 256>& keys, std::uint32_t vk, bool down) {
    if (vk == 0 || vk > 255) return;
    if (down && !(keys[vk] & 0x80)) keys[vk] ^= 0x01;  // toggles on each press
    keys[vk] = std::uint8_t(down ? (keys[vk] | 0x80) : (keys[vk] & ~0x80));
}

// The caller holds the system lock. Reads the synchronous keys, so the flags match the input being
// translated and not input still waiting in a queue.
WParam mouse_key_flags_locked() {
    const auto& k = sys().sync_keys;
    WParam f = 0;
    if (k[VK_LBUTTON] & 0x80) f |= MK_LBUTTON;
    if (k[VK_RBUTTON] & 0x80) f |= MK_RBUTTON;
    if (k[VK_MBUTTON] & 0x80) f |= MK_MBUTTON;
    if (k[VK_SHIFT] & 0x80) f |= MK_SHIFT;
    if (k[VK_CONTROL] & 0x80) f |= MK_CONTROL;
    return f;
}

// Null for a window that no longer exists; `push_raw` accepts that and drops the input.
std::shared_ptr<ThreadQueue> queue_for(Hwnd hwnd) {
    auto w = find(hwnd);
    return w ? w->queue : nullptr;
}

void push_raw(const std::shared_ptr<ThreadQueue>& q, RawInput raw) {
    if (!q) return;
    std::lock_guard lock(q->mutex);
    // The closed flag is tested under the queue's own lock, so nothing is added once a thread has
    // closed its queue.
    if (q->closed) return;
    q->input.push_back(std::move(raw));
    q->signal();
}

// Whether a window of `hwnd`'s shape holds the screen point.
bool holds_point(Hwnd hwnd, Point screen) {
    const Rect r = window_rect(hwnd);
    if (!r.contains(screen)) return false;
    // The region is relative to the window's corner: with the window at (100, 50), screen point
    // (130, 60) is tested as (30, 10). No region means the full rectangle counts, while an empty
    // one holds no point.
    auto region = window_region(hwnd);
    return !region || std::any_of(region->begin(), region->end(), [&](const Rect& x) {
        return x.contains({screen.x - r.left, screen.y - r.top});
    });
}

// The children of `hwnd` under a point, each followed by the windows beneath
// it, then `hwnd` itself: a child that answers HTTRANSPARENT (a page over the
// host's resize border, say) hands the point on to what lies below it.
void windows_beneath(Hwnd hwnd, Point screen, std::vector<Hwnd>& out) {
    for (auto c : children(hwnd)) {
        // A skipped child takes its whole subtree with it, so the point falls to a sibling below
        // or to the parent.
        if (!is_window_visible(c) || !is_window_enabled(c) || (ex_style(c) & WS_EX_TRANSPARENT)) continue;
        if (holds_point(c, screen)) windows_beneath(c, screen, out);
    }
    out.push_back(hwnd);
}

// The windows under a point, top first: each top-level window's deepest child
// first, its own window last.
std::vector<Hwnd> candidates_at(Point screen) {
    std::vector<Hwnd> out;
    for (auto h : top_level_windows()) {
        if (!is_window_visible(h) || is_iconic(h) || (ex_style(h) & WS_EX_TRANSPARENT)) continue;
        if (holds_point(h, screen)) windows_beneath(h, screen, out);
    }
    return out;
}

// The content layer of `hwnd` under a client point, with the point in its
// pixels; a layer whose window forwards its input itself only when asked.
std::optional<std::pair<std::shared_ptr<ContentSource>, Point>> content_at(Hwnd hwnd, Point client,
                                                                           bool with_window_input = false) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::nullopt;
    // Walks from the last layer to the first, so where layers overlap the last one gets the point.
    // The returned pointer keeps the source alive after the lock is released.
    for (auto it = w->content.rbegin(); it != w->content.rend(); ++it) {
        const auto& layer = it->second;
        if (layer.visible && layer.source && (with_window_input || !layer.window_input) && layer.bounds.contains(client))
            return std::make_pair(layer.source, Point{client.x - layer.bounds.left, client.y - layer.bounds.top});
    }
    return std::nullopt;
}

// Messages for this thread's windows go into `out` in order, for the caller to deliver; those for
// another thread's windows are posted to that thread instead.
void emit(std::vector<Message>& out, Hwnd hwnd, std::uint32_t msg, WParam w, LParam l, Point screen) {
    Message m{hwnd, msg, w, l, tick_count(), screen};
    if (window_thread(hwnd) == current_thread_id()) out.push_back(m);
    else post_message(hwnd, msg, w, l);
}

// Ends leave tracking when the pointer is no longer over the tracked window, or has crossed
// between its client area and its frame. With client tracking, moving onto the same window's
// caption therefore gives WM_MOUSELEAVE.
void leave_if_needed(std::vector<Message>& out, Hwnd over, bool client, Point screen) {
    Hwnd tracked;
    std::uint32_t flags;
    {
        std::lock_guard lock(sys().mutex);
        tracked = sys().tracking;
        flags = sys().tracking_flags;
        if (tracked == Hwnd::Null) return;
        const bool tracks_client = !(flags & TME_NONCLIENT);
        if (tracked == over && client == tracks_client) return;
        // Cleared under the lock before the message goes out, so one request gives one leave; a
        // window must ask again for the next.
        sys().tracking = Hwnd::Null;
        sys().tracking_flags = 0;
    }
    emit(out, tracked, (flags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0, screen);
}

}  // namespace

ContentPointerEvent touch_or_pen_event(ContentPointerEvent::Pointer pointer, ContentPointerEvent::Kind kind,
                                       std::uint32_t pointer_id, double pressure, Point at) {
    ContentPointerEvent ev;
    ev.x = at.x;
    ev.y = at.y;
    ev.kind = kind;
    ev.pointer = pointer;
    ev.pointer_id = pointer_id;
    ev.pressure = pressure;
    if (kind != ContentPointerEvent::Kind::Move) {
        ev.button = ContentPointerEvent::Button::Left;
        ev.click_count = 1;
    }
    // A move counts as pressed only with pressure above zero, so a hovering pen reports no
    // buttons. An Up reports none whatever its pressure, because the contact has ended.
    ev.buttons = kind == ContentPointerEvent::Kind::Up ? 0 : (kind == ContentPointerEvent::Kind::Down || pressure > 0) ? 1 : 0;
    return ev;
}

// Translates a mouse message that a window already received into a content event. Other messages
// give no event, so the caller can leave them to the window.
std::optional<ContentPointerEvent> mouse_message_event(std::uint32_t message, std::uint32_t keys, std::int32_t data,
                                                       Point at) {
    using E = ContentPointerEvent;
    E e;
    e.x = at.x;
    e.y = at.y;
    // These flags become one bit for each button: left 1, right 2, middle 4, back 8 and forward
    // 16.
    e.buttons = ((keys & MK_LBUTTON) ? 1u : 0u) | ((keys & MK_RBUTTON) ? 2u : 0u) | ((keys & MK_MBUTTON) ? 4u : 0u) |
                ((keys & MK_XBUTTON1) ? 8u : 0u) | ((keys & MK_XBUTTON2) ? 16u : 0u);
    // The mouse data of an X button message says which: 1 back, 2 forward.
    const auto side = data == 2 ? E::Button::Forward : E::Button::Back;
    switch (message) {
    case WM_MOUSEMOVE: e.kind = E::Kind::Move; break;
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: e.kind = E::Kind::Down, e.button = E::Button::Left; break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: e.kind = E::Kind::Down, e.button = E::Button::Right; break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: e.kind = E::Kind::Down, e.button = E::Button::Middle; break;
    case WM_LBUTTONUP: e.kind = E::Kind::Up, e.button = E::Button::Left; break;
    case WM_RBUTTONUP: e.kind = E::Kind::Up, e.button = E::Button::Right; break;
    case WM_MBUTTONUP: e.kind = E::Kind::Up, e.button = E::Button::Middle; break;
    case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: e.kind = E::Kind::Down, e.button = side; break;
    case WM_XBUTTONUP: e.kind = E::Kind::Up, e.button = side; break;
    // One notch is 100 pixels: away from the user scrolls up, a tilt to the right scrolls right.
    case WM_MOUSEWHEEL: e.kind = E::Kind::Wheel, e.wheel_delta_y = -double(data) * 100.0 / 120.0; break;
    // Keeps its sign, unlike the vertical wheel: 120 gives +100 here, where the vertical wheel
    // gives -100.
    case WM_MOUSEHWHEEL: e.kind = E::Kind::Wheel, e.wheel_delta_x = double(data) * 100.0 / 120.0; break;
    // A page has no leave of its own: a move outside it ends the hover.
    case WM_MOUSELEAVE: e.kind = E::Kind::Move, e.x = -1, e.y = -1; break;
    default: return std::nullopt;
    }
    const bool double_click = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ||
                              message == WM_MBUTTONDBLCLK || message == WM_XBUTTONDBLCLK;
    // Moves and wheel turns keep the event's default click count; only presses and releases are
    // counted.
    if (e.kind == E::Kind::Down || e.kind == E::Kind::Up) e.click_count = double_click ? 2 : 1;
    return e;
}

namespace {

// The cursor of what the pointer is over: the content's while it is over a
// content layer that has one, else the window's class cursor (system lock
// held). Whether it changed.
bool show_hover_cursor_locked() {
    auto& s = sys();
    CursorId id = CursorId::Arrow;
    std::shared_ptr<const CursorImage> image;
    // Content that has set no cursor falls through to the window's class cursor.
    if (s.hover_content && s.content_cursor) {
        id = *s.content_cursor;
        if (id == CursorId::Image) image = s.content_cursor_image;
    } else if (auto w = find_locked(s.hover)) {
        id = w->class_cursor;
    } else {
        return false;
    }
    // Images are compared by pointer, so setting the same image object again is no change and the
    // listener is not called.
    if (id == s.cursor && image == s.cursor_image) return false;
    s.cursor = id;
    s.cursor_image = std::move(image);
    return true;
}

// Copies the listener under the lock and calls the copy without it, so the listener can query the
// cursor.
void tell_cursor_listener() {
    std::function<void()> listener;
    {
        std::lock_guard lock(sys().mutex);
        listener = sys().cursor_listener;
    }
    if (listener) listener();
}

}  // namespace

namespace {

// A touch contact or pen over a content layer goes to its source; over a
// window it becomes a pointer message.
void touch_or_pen(const PointerInput& in, Hwnd target, Point local,
                  const std::optional<std::pair<std::shared_ptr<ContentSource>, Point>>& content,
                  std::vector<Message>& out) {
    // Wheel input counts only from a mouse; from touch or pen it is dropped.
    if (in.kind == PointerInput::Kind::Wheel) return;
    if (content) {
        using E = ContentPointerEvent;
        content->first->pointer(touch_or_pen_event(
            in.type == PointerType::Touch ? E::Pointer::Touch : E::Pointer::Pen,
            in.kind == PointerInput::Kind::Down ? E::Kind::Down
            : in.kind == PointerInput::Kind::Up ? E::Kind::Up
                                                : E::Kind::Move,
            in.pointer_id, in.pressure, content->second));
        return;
    }
    (void)local;
    {
        // Recorded before the message is emitted, so a handler can look the contact up with
        // `pointer_info`. An Up leaves the entry in place, marked as no longer in contact.
        std::lock_guard lock(sys().mutex);
        sys().pointers[in.pointer_id] = {in.type, in.screen, in.pressure, in.kind != PointerInput::Kind::Up};
    }
    const std::uint32_t msg = in.kind == PointerInput::Kind::Down ? WM_POINTERDOWN
                              : in.kind == PointerInput::Kind::Up ? WM_POINTERUP
                                                                  : WM_POINTERUPDATE;
    emit(out, target, msg, WParam(in.pointer_id & 0xFFFF), make_lparam(in.screen.x, in.screen.y), in.screen);
}

// Updates the key state, picks the window, activates it on a press, refreshes the hover cursor,
// and then delivers to a content layer or as a message. The steps depend on this order: activation
// may refuse the press before it counts towards a double click, and leave messages come before the
// input that caused them.
void route_pointer(const PointerInput& in, std::vector<Message>& out) {
    // Touch and pen give 0 here, so they leave the mouse button state alone.
    const std::uint32_t vk = in.type == PointerType::Mouse ? button_vk(in.button) : 0;
    // The keys as this input leaves them, taken with it: a see-through window
    // of another thread hands the input on, and goes on to the next (a
    // press's release) while this thread is still at it.
    WParam keys;
    {
        std::lock_guard lock(sys().mutex);
        if (in.kind == PointerInput::Kind::Down) apply_key(sys().sync_keys, vk, true);
        if (in.kind == PointerInput::Kind::Up) apply_key(sys().sync_keys, vk, false);
        keys = mouse_key_flags_locked();
    }
    Hwnd target = capture();
    // Captured input skips the hit test and counts as client input, even outside the window.
    std::intptr_t hit = HTCLIENT;
    if (target == Hwnd::Null) {
        const auto candidates = candidates_at(in.screen);
        auto from = candidates.begin();
        // Resumes just below the window another thread already passed. If that window is no longer
        // among the candidates, the search starts from the top again.
        if (in.passed != Hwnd::Null)
            if (const auto it = std::ranges::find(candidates, in.passed); it != candidates.end()) from = std::next(it);
        Hwnd passed = in.passed;
        for (auto it = from; it != candidates.end(); ++it) {
            const Hwnd candidate = *it;
            if (window_thread(candidate) != current_thread_id()) {
                // Another thread's window: it translates the input itself, from
                // below what was gone past here (else a see-through window of
                // each thread hands the input back and forth for ever).
                PointerInput handed = in;
                handed.passed = passed;
                push_raw(queue_for(candidate), handed);
                leave_if_needed(out, candidate, true, in.screen);
                return;
            }
            // Sent, not posted, because the answer decides at once whether this window takes the
            // input.
            hit = send_message(candidate, WM_NCHITTEST, 0, make_lparam(in.screen.x, in.screen.y));
            if (hit == HTTRANSPARENT) {
                passed = candidate;
                continue;
            }
            target = candidate;
            break;
        }
    }
    // The input ends here, but a tracked window is still told that the pointer has left it.
    if (target == Hwnd::Null || hit == HTNOWHERE) {
        leave_if_needed(out, Hwnd::Null, false, in.screen);
        return;
    }
    const bool client = hit == HTCLIENT;
    const Point local = screen_to_client(target, in.screen);
    // While a window holds the capture, it gets the input itself even with a content layer under
    // the pointer.
    auto content = client && capture() == Hwnd::Null ? content_at(target, local) : std::nullopt;
    // Over a content layer the window counts as left, so its own hover state ends when the pointer
    // enters the page.
    leave_if_needed(out, content ? Hwnd::Null : target, client, in.screen);

    bool eat = false;
    if (in.kind == PointerInput::Kind::Down) {
        const Hwnd top = root(target);
        // Tested on the top-level window, so a press on any child activates the whole window, and
        // a press in the active window asks nothing.
        if (top != active_window() && !(ex_style(top) & WS_EX_NOACTIVATE)) {
            const auto r = send_message(target, WM_MOUSEACTIVATE, WParam(top),
                                        make_lparam(std::int32_t(hit), std::int32_t(WM_LBUTTONDOWN)));
            if (r != MA_NOACTIVATE && r != MA_NOACTIVATEANDEAT) {
                set_active_window(top);
                set_foreground_window(top);
            }
            eat = r == MA_NOACTIVATEANDEAT || r == 2;
        }
    }
    // A page's cursor shows over it whichever way its input goes.
    const bool over_content = content || (client && capture() == Hwnd::Null && content_at(target, local, true));
    bool cursor_changed = false;
    {
        std::lock_guard lock(sys().mutex);
        auto& s = sys();
        // Nothing changes during a capture, so the cursor holds through a drag. Without one it is
        // refreshed only when the pointer enters something else, so a cursor set with `set_cursor`
        // lasts while the pointer stays within the window.
        if (s.capture == Hwnd::Null && (s.hover != target || s.hover_content != over_content)) {
            s.hover = target;
            s.hover_content = over_content;
            cursor_changed = show_hover_cursor_locked();
        }
    }
    if (cursor_changed) tell_cursor_listener();
    // Returns after the hover update but before the click is recorded, so a swallowed press cannot
    // become the first half of a double click.
    if (eat) return;
    if (in.type != PointerType::Mouse) return touch_or_pen(in, target, local, content, out);

    // Double clicks: same window and button, within the time and a 4-pixel box.
    bool dbl = false;
    if (in.kind == PointerInput::Kind::Down) {
        const auto now = in.time;
        const auto& last = t_last_click;
        dbl = last.hwnd == target && last.button == in.button && now - last.time <= double_click_time() &&
              std::abs(last.screen.x - in.screen.x) <= 2 && std::abs(last.screen.y - in.screen.y) <= 2;
        // Clearing the record makes a third quick press single again. With a limit of 500 ms,
        // presses at 1000 and 1300 make a double click, and one at 1500 starts a new pair.
        if (dbl) t_last_click = {};
        else t_last_click = {target, in.button, now, in.screen};
        auto w = find(target);
        // Windows hear of a double click only in the client area and only if their class asks for
        // it; content layers always do.
        if (dbl && !(client && w && (w->class_style & CS_DBLCLKS)) && !content) dbl = false;
    }

    if (content) {
        ContentPointerEvent ev;
        ev.x = content->second.x;
        ev.y = content->second.y;
        ev.screen = in.screen;
        ev.click_count = in.kind == PointerInput::Kind::Move || in.kind == PointerInput::Kind::Wheel ? 0 : (dbl ? 2 : 1);
        // The cast relies on both button enumerations giving the same values to the same buttons.
        ev.button = static_cast<ContentPointerEvent::Button>(in.button);
        // Taken from the state after this input, so a press already includes its own button and a
        // release no longer does.
        ev.buttons = ((keys & MK_LBUTTON) ? 1 : 0) | ((keys & MK_RBUTTON) ? 2 : 0) | ((keys & MK_MBUTTON) ? 4 : 0);
        switch (in.kind) {
        case PointerInput::Kind::Move: ev.kind = ContentPointerEvent::Kind::Move; break;
        case PointerInput::Kind::Down: ev.kind = ContentPointerEvent::Kind::Down; break;
        case PointerInput::Kind::Up: ev.kind = ContentPointerEvent::Kind::Up; break;
        case PointerInput::Kind::Wheel:
            ev.kind = ContentPointerEvent::Kind::Wheel;
            // The sign is turned because content scrolls down for positive values: one notch away
            // from the user is 120 and gives -100.
            ev.wheel_delta_y = -double(in.wheel_delta) * 100.0 / WHEEL_DELTA;
            break;
        }
        if (const auto bit = content_button_bit(in.button); bit != 0) {
            auto& pressed = t_pressed_content;
            if (in.kind == PointerInput::Kind::Down) {
                // A press on a different layer replaces the record, and buttons still noted for
                // the old layer are forgotten.
                if (pressed.source.lock() != content->first) pressed = {content->first, {}, 0};
                // The screen point minus the layer point gives the layer's corner: (500, 300) and
                // (120, 80) give (380, 220).
                pressed.origin = {in.screen.x - content->second.x, in.screen.y - content->second.y};
                pressed.buttons |= bit;
            } else if (in.kind == PointerInput::Kind::Up && pressed.source.lock() == content->first) {
                // Clearing the bit here tells `translate_pointer` that the release has arrived, so
                // it is not delivered twice.
                pressed.buttons &= std::uint8_t(~bit);
            }
        }
        // Comes after the bookkeeping, so a handler that processes more input finds the press
        // already recorded.
        content->first->pointer(ev);
        return;
    }

    // Client button and move messages carry client coordinates; frame, wheel and context menu
    // messages carry screen coordinates.
    const LParam client_l = make_lparam(local.x, local.y);
    const LParam screen_l = make_lparam(in.screen.x, in.screen.y);
    switch (in.kind) {
    case PointerInput::Kind::Move:
        if (client) emit(out, target, WM_MOUSEMOVE, keys, client_l, in.screen);
        else emit(out, target, WM_NCMOUSEMOVE, WParam(hit), screen_l, in.screen);
        break;
    case PointerInput::Kind::Down:
    case PointerInput::Kind::Up: {
        const bool down = in.kind == PointerInput::Kind::Down;
        std::uint32_t msg = 0;
        if (client) {
            switch (in.button) {
            case PointerButton::Left: msg = down ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP; break;
            case PointerButton::Right: msg = down ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP; break;
            case PointerButton::Middle: msg = down ? (dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP; break;
            default: break;
            }
            // Stays 0 for a button without a message of its own, and then nothing is emitted.
            if (msg) emit(out, target, msg, keys, client_l, in.screen);
        } else {
            if (in.button == PointerButton::Left) msg = down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP;
            if (in.button == PointerButton::Right) msg = down ? WM_NCRBUTTONDOWN : WM_NCRBUTTONUP;
            if (msg) emit(out, target, msg, WParam(hit), screen_l, in.screen);
        }
        // Follows the right button's release, so the window sees WM_RBUTTONUP first.
        if (!down && in.button == PointerButton::Right && client)
            emit(out, target, WM_CONTEXTMENU, WParam(target), screen_l, in.screen);
        break;
    }
    case PointerInput::Kind::Wheel:
        // The signed delta goes into the high word as 16 bits: -120 becomes 0xFF88, without sign
        // bits spilling above it, and the key flags keep the low word.
        emit(out, target, WM_MOUSEWHEEL, (WParam(std::uint16_t(std::int16_t(in.wheel_delta))) << 16) | keys, screen_l,
             in.screen);
        break;
    }
}

// Wraps `route_pointer` to complete a press on a content layer. If the routing did not bring the
// release to that layer, its bit is still set, and an Up is sent to it from here.
void translate_pointer(const PointerInput& in, std::vector<Message>& out) {
    route_pointer(in, out);
    if (in.type != PointerType::Mouse || in.kind != PointerInput::Kind::Up) return;
    auto& pressed = t_pressed_content;
    const auto bit = content_button_bit(in.button);
    if (bit == 0 || !(pressed.buttons & bit)) return;
    // The release went elsewhere: the layer that took its press gets it too.
    pressed.buttons &= std::uint8_t(~bit);
    // The source may have gone since the press; then only the bit is cleared.
    const auto source = pressed.source.lock();
    if (!source) return;
    ContentPointerEvent ev;
    ev.kind = ContentPointerEvent::Kind::Up;
    ev.button = static_cast<ContentPointerEvent::Button>(in.button);
    // May lie outside the layer: with its corner at (380, 220), a release at (300, 230) is
    // reported at (-80, 10).
    ev.x = in.screen.x - pressed.origin.x;
    ev.y = in.screen.y - pressed.origin.y;
    ev.screen = in.screen;
    ev.click_count = 1;
    ev.buttons = pressed.buttons;
    source->pointer(ev);
}

void translate_key(const KeyInput& in, std::vector<Message>& out) {
    bool was_down, alt, ctrl, shift;
    std::shared_ptr<const std::function<void(const KeyEvent&)>> observer;
    {
        std::lock_guard lock(sys().mutex);
        auto& k = sys().sync_keys;
        // Read before `apply_key` changes it; afterwards every press would look like a repeat.
        was_down = in.vk < 256 && (k[in.vk] & 0x80);
        apply_key(k, in.vk, in.down);
        alt = k[VK_MENU] & 0x80;
        ctrl = k[VK_CONTROL] & 0x80;
        shift = k[VK_SHIFT] & 0x80;
        observer = sys().key_observer;
    }
    // Called without the lock and before a target is sought, so the observer sees keys even when
    // no window has the focus. The copied pointer keeps it alive if it is replaced during the
    // call.
    if (observer) (*observer)(KeyEvent{in.vk, in.down, in.down && was_down, alt, ctrl, shift});
    Hwnd target = focus();
    if (target == Hwnd::Null) target = active_window();
    if (target == Hwnd::Null) return;
    if (window_thread(target) != current_thread_id()) {
        // Key state is already applied here; the owner only needs the message.
        const bool sys_key = (alt || in.vk == VK_MENU) && !ctrl;
        const std::uint32_t msg = in.down ? (sys_key ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys_key ? WM_SYSKEYUP : WM_KEYUP);
        post_message(target, msg, in.vk, 1);
        return;
    }
    // Alt without Ctrl makes a system key, so Alt+F4 is one and Ctrl+Alt+F4 is not. Alt is named
    // separately because on its own release the `alt` flag is already false.
    const bool sys_key = (alt || in.vk == VK_MENU) && !ctrl;
    const std::uint32_t msg = in.down ? (sys_key ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys_key ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1 in the low word, the scan code in bits 16 to 23, then Alt, was-down and
    // release in bits 29 to 31. Releasing a key with scan code 0x1E, without Alt, gives
    // 0xC01E0001.
    std::uint32_t l = 1 | ((in.scan_code & 0xFF) << 16);
    if (alt) l |= 1u << 29;
    if (was_down) l |= 1u << 30;
    if (!in.down) l |= 1u << 31;
    // Goes through a signed 32-bit value, so a release is negative in the wider LParam too.
    emit(out, target, msg, in.vk, LParam(std::int32_t(l)), cursor_pos());
}

// Focus and activation changes tell windows of other threads by posting, so a
// thread blocked on something else never stalls the one changing focus.
void notify(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    // Within the thread the window has handled the message when this returns; across threads it
    // handles it later.
    if (window_thread(hwnd) == current_thread_id()) send_message(hwnd, msg, w, l);
    else post_message(hwnd, msg, w, l);
}

}  // namespace

namespace detail {

void translate_input(ThreadQueue&, const RawInput& input, std::vector<Message>& out) {
    if (auto* p = std::get_if<PointerInput>(&input)) translate_pointer(*p, out);
    else translate_key(std::get<KeyInput>(input), out);
}

// True means the running loop has used up the input and it must not be translated as well. During
// the loop every key and pointer input is taken, though only Escape, the left release and moves
// have an effect.
bool move_size_takes(const RawInput& input) {
    auto& ms = t_move_size;
    // Once `done` is set, input goes its normal way again even if the loop has not returned yet.
    if (!ms.active || ms.done) return false;
    if (auto* k = std::get_if<KeyInput>(&input)) {
        if (k->vk == VK_ESCAPE && k->down) {
            (void)set_window_pos(ms.hwnd, HWND_TOP, ms.start_rect.left, ms.start_rect.top, ms.start_rect.width(),
                                 ms.start_rect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
            ms.done = true;
        }
        return true;
    }
    const auto& p = std::get<PointerInput>(input);
    if (p.kind == PointerInput::Kind::Up && p.button == PointerButton::Left) {
        // This release never reaches `route_pointer`, so the synchronous button state is updated
        // here; otherwise the button would seem held after the loop.
        std::lock_guard lock(sys().mutex);
        apply_key(sys().sync_keys, VK_LBUTTON, false);
        ms.done = true;
        return true;
    }
    if (p.kind != PointerInput::Kind::Move) return true;
    const int dx = p.screen.x - ms.start_cursor.x;
    const int dy = p.screen.y - ms.start_cursor.y;
    Rect r = ms.start_rect;
    switch (ms.hit) {
    case HTCAPTION: r = r.offset(dx, dy); break;
    default: {
        const bool left = ms.hit == HTLEFT || ms.hit == HTTOPLEFT || ms.hit == HTBOTTOMLEFT;
        const bool right = ms.hit == HTRIGHT || ms.hit == HTTOPRIGHT || ms.hit == HTBOTTOMRIGHT;
        const bool top = ms.hit == HTTOP || ms.hit == HTTOPLEFT || ms.hit == HTTOPRIGHT;
        const bool bottom = ms.hit == HTBOTTOM || ms.hit == HTBOTTOMLEFT || ms.hit == HTBOTTOMRIGHT;
        // Keeps at least one pixel between the sides: with left 100 and right 300, a move of 250
        // gives min(350, 299) = 299. The opposite side stays where it was.
        if (left) r.left = std::min(r.left + dx, r.right - 1);
        if (right) r.right = std::max(r.right + dx, r.left + 1);
        if (top) r.top = std::min(r.top + dy, r.bottom - 1);
        if (bottom) r.bottom = std::max(r.bottom + dy, r.top + 1);
    }
    }
    (void)set_window_pos(ms.hwnd, HWND_TOP, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// Runs a nested message pump on the calling thread until the drag ends. It returns at once if a
// loop is already active on this thread, the window is gone, or the left button is up; a negative
// key word means down.
void run_move_size_loop(Hwnd hwnd, std::intptr_t hit) {
    auto& ms = t_move_size;
    // The loop follows a held left button; without one there is nothing to follow.
    if (ms.active || async_key_state(VK_LBUTTON) >= 0) return;
    auto w = find(hwnd);
    if (!w) return;
    {
        std::lock_guard lock(sys().mutex);
        // Cursor and rectangle are read under one lock, so they belong to the same moment.
        ms = MoveSizeState{true, false, hwnd, hit, sys().cursor_pos, w->rect};
    }
    // The capture brings moves to this window's thread wherever the pointer goes.
    set_capture(hwnd);
    send_message(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    // Also ends when the capture passes to another window or the window is destroyed, not only on
    // a release or Escape.
    pump_until([&] { return ms.done || capture() != hwnd || !is_window(hwnd); }, std::chrono::hours(24));
    ms.active = false;
    // Released only if still held, so a window that took the capture meanwhile keeps it.
    if (capture() == hwnd) release_capture();
    if (is_window(hwnd)) send_message(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

// A single primary monitor whose work area is its full size, used by `set_monitors` when it is
// given an empty list.
std::vector<Monitor> default_monitors() {
    return {Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, USER_DEFAULT_SCREEN_DPI, true, "virtual"}};
}

}  // namespace detail

namespace {

// Puts `hwnd` (a live window or Null) into one of the focus, activation or
// capture slots; the previous holder, or none when nothing changed.
std::optional<Hwnd> replace_slot(Hwnd System::*slot, Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    // The window is looked up under the same lock that stores it, so it cannot disappear in
    // between. A dead window and an unchanged slot both return nothing; callers tell them apart by
    // reading the slot.
    if (hwnd != Hwnd::Null && !find_locked(hwnd)) return std::nullopt;
    const Hwnd old = sys().*slot;
    if (old == hwnd) return std::nullopt;
    sys().*slot = hwnd;
    return old;
}

}  // namespace

// Returns the previous focus, the same window if it already had it, or Null if the window does not
// exist. A Null argument clears the focus without changing the active window.
Hwnd set_focus(Hwnd hwnd) {
    const auto replaced = replace_slot(&System::focus, hwnd);
    if (!replaced) return focus() == hwnd ? hwnd : Hwnd::Null;
    const Hwnd old = *replaced;
    if (old != Hwnd::Null) notify(old, WM_KILLFOCUS, WParam(hwnd), 0);
    if (hwnd != Hwnd::Null) {
        const Hwnd top = root(hwnd);
        // The focus slot is already filled, which stops the recursion: `set_active_window` sees
        // the focus inside the window it activates and does not set it again. Activation comes
        // first, so WM_ACTIVATE goes out before WM_SETFOCUS.
        if (active_window() != top) set_active_window(top);
        notify(hwnd, WM_SETFOCUS, WParam(old), 0);
    }
    report_accessibility(hwnd, AccessibilityChange::Focus);
    return old;
}

Hwnd focus() {
    std::lock_guard lock(sys().mutex);
    return sys().focus;
}

void set_input_method_spot(Hwnd hwnd, Rect caret) {
    decltype(sys().spot_listener) listener;
    {
        std::lock_guard lock(sys().mutex);
        // Only the focused window may place the spot, so a late call from a window that lost the
        // focus is ignored.
        if (sys().focus != hwnd || hwnd == Hwnd::Null) return;
        listener = sys().spot_listener;
    }
    if (!listener) return;
    const Hwnd top = root(hwnd);
    // Turns the screen rectangle into one relative to the top-level window: a caret at 340 in a
    // frame starting at 300 is reported at 40.
    const Rect frame = window_rect(top);
    (*listener)(top, caret.offset(-frame.left, -frame.top));
}

void set_input_method_spot_listener(InputMethodSpotListener listener) {
    std::lock_guard lock(sys().mutex);
    // An empty function is stored as null, which turns the reports off.
    sys().spot_listener =
        listener ? std::make_shared<const std::function<void(Hwnd, Rect)>>(std::move(listener)) : nullptr;
}

// Notifies the old window, then the new one, and then settles the focus. Return values follow the
// same pattern as in `set_focus`.
Hwnd set_active_window(Hwnd hwnd) {
    const auto replaced = replace_slot(&System::active, hwnd);
    if (!replaced) return active_window() == hwnd ? hwnd : Hwnd::Null;
    const Hwnd old = *replaced;
    if (old != Hwnd::Null) notify(old, WM_ACTIVATE, WA_INACTIVE, LParam(hwnd));
    if (hwnd != Hwnd::Null) {
        notify(hwnd, WM_ACTIVATE, WA_ACTIVE, LParam(old));
        const Hwnd f = focus();
        // Focus already inside the window stays on its child; otherwise it goes to the window
        // itself. The nested `set_focus` finds this window active and does not come back here.
        if (f == Hwnd::Null || root(f) != hwnd) set_focus(hwnd);
    } else {
        // With no active window, nothing keeps the focus either.
        set_focus(Hwnd::Null);
    }
    report_accessibility(hwnd, AccessibilityChange::Activated);
    return old;
}

Hwnd active_window() {
    std::lock_guard lock(sys().mutex);
    return sys().active;
}

// Activates the top-level window of `hwnd`, and returns true for a live window even if it was
// active already.
bool set_foreground_window(Hwnd hwnd) {
    if (!is_window(hwnd)) return false;
    const Hwnd top = root(hwnd);
    set_active_window(top);
    return true;
}

Hwnd foreground_window() { return active_window(); }

bool bring_window_to_top(Hwnd hwnd) {
    // The zero position and size are ignored because of the flags; only the stacking order
    // changes.
    return set_window_pos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE).has_value();
}

Hwnd set_capture(Hwnd hwnd) {
    Hwnd old;
    {
        std::lock_guard lock(sys().mutex);
        // A dead window leaves the present capture as it is. Null passes this test and so releases
        // it.
        if (hwnd != Hwnd::Null && !find_locked(hwnd)) return Hwnd::Null;
        old = std::exchange(sys().capture, hwnd);
    }
    // Capturing the same window again sends nothing, so it does not hear that it lost what it
    // still holds.
    if (old != Hwnd::Null && old != hwnd) notify(old, WM_CAPTURECHANGED, 0, LParam(hwnd));
    return old;
}

// Succeeds even when nothing was captured; only a window that held the capture is notified.
bool release_capture() {
    Hwnd old;
    {
        std::lock_guard lock(sys().mutex);
        old = std::exchange(sys().capture, Hwnd::Null);
    }
    if (old != Hwnd::Null) notify(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

Hwnd capture() {
    std::lock_guard lock(sys().mutex);
    return sys().capture;
}

// There is one tracking slot for the whole system, so a new request replaces that of any other
// window.
bool track_mouse_event(Hwnd hwnd, std::uint32_t flags) {
    if (!is_window(hwnd)) return false;
    Point pos;
    {
        std::lock_guard lock(sys().mutex);
        if (flags & TME_CANCEL) {
            // A window can cancel only its own request; another window's stays.
            if (sys().tracking == hwnd) sys().tracking = Hwnd::Null;
            return true;
        }
        sys().tracking = hwnd;
        sys().tracking_flags = flags;
        pos = sys().cursor_pos;
    }
    // Already outside: the leave comes at once.
    if (window_from_point(pos) != hwnd && capture() != hwnd) {
        {
            std::lock_guard lock(sys().mutex);
            sys().tracking = Hwnd::Null;
        }
        // Posted, so the window handles the leave later and not within its own call.
        post_message(hwnd, (flags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
    }
    return true;
}

std::expected<void, Error> register_drag_drop(Hwnd hwnd, std::shared_ptr<DropTarget> target) {
    if (!target) return std::unexpected(Error::InvalidArgument);
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    // One target for each window: a second registration fails until `revoke_drag_drop` removes the
    // first.
    if (w->drop_target) return std::unexpected(Error::InvalidArgument);
    w->drop_target = std::move(target);
    return {};
}

bool revoke_drag_drop(Hwnd hwnd) {
    std::shared_ptr<DropTarget> revoked;  // released after the lock
    std::lock_guard lock(sys().mutex);
    if (auto w = find_locked(hwnd)) revoked = std::move(w->drop_target);
    return revoked != nullptr;
}

std::shared_ptr<DropTarget> drop_target(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? w->drop_target : nullptr;
}

CursorId set_cursor(CursorId c) {
    CursorId old;
    bool changed;
    {
        std::lock_guard lock(sys().mutex);
        // A stored image counts as a change even when the id stays the same, because it is dropped
        // here.
        changed = sys().cursor != c || sys().cursor_image;
        old = std::exchange(sys().cursor, c);
        sys().cursor_image = nullptr;
    }
    if (changed) tell_cursor_listener();
    return old;
}

CursorId cursor() {
    std::lock_guard lock(sys().mutex);
    return sys().cursor;
}

std::shared_ptr<const CursorImage> cursor_image() {
    std::lock_guard lock(sys().mutex);
    return sys().cursor == CursorId::Image ? sys().cursor_image : nullptr;
}

// Remembers the cursor even when the pointer is elsewhere, so it shows once the pointer enters the
// content. Passing no id returns the content to the window's class cursor.
void set_content_cursor(std::optional<CursorId> c, std::shared_ptr<const CursorImage> image) {
    bool changed = false;
    {
        std::lock_guard lock(sys().mutex);
        auto& s = sys();
        s.content_cursor = c;
        s.content_cursor_image = c == CursorId::Image ? std::move(image) : nullptr;
        // A cursor the chrome set while it holds the pointer stays; a page
        // holding it (a selection dragged) goes on showing its own.
        if (s.hover_content && (s.capture == Hwnd::Null || s.capture == s.hover)) changed = show_hover_cursor_locked();
    }
    if (changed) tell_cursor_listener();
}

void set_cursor_listener(std::function<void()> listener) {
    std::lock_guard lock(sys().mutex);
    sys().cursor_listener = std::move(listener);
}

Point cursor_pos() {
    std::lock_guard lock(sys().mutex);
    return sys().cursor_pos;
}

// Only stores the position; no move is queued and the hover state stays as it was.
void set_cursor_pos(Point screen) {
    std::lock_guard lock(sys().mutex);
    sys().cursor_pos = screen;
}

namespace {

// A key's state word: the high bit while down, the low bit toggled by each press.
std::int16_t key_word(std::array<std::uint8_t, 256> System::*keys, std::uint32_t vk) {
    if (vk > 255) return 0;
    std::lock_guard lock(sys().mutex);
    const auto k = (sys().*keys)[vk];
    // 0x81, down and toggled, becomes 0x8001, which is negative as a signed 16-bit value. That is
    // why callers test for down by the sign.
    return std::int16_t(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

}  // namespace

// Leaves out layers whose window forwards its own input, since it does not ask `content_at` for
// them.
std::optional<std::pair<std::shared_ptr<ContentSource>, Point>> content_at_point(Hwnd hwnd, Point screen) {
    return content_at(hwnd, screen_to_client(hwnd, screen));
}

std::optional<PointerInfo> pointer_info(std::uint32_t pointer_id) {
    std::lock_guard lock(sys().mutex);
    auto it = sys().pointers.find(pointer_id);
    if (it == sys().pointers.end()) return std::nullopt;
    return it->second;
}

// The state as of the input this system has translated, while `async_key_state` follows input as
// it is injected. After a left press that is still queued, only the asynchronous one reports the
// button down.
std::int16_t key_state(std::uint32_t vk) { return key_word(&System::sync_keys, vk); }
std::int16_t async_key_state(std::uint32_t vk) { return key_word(&System::async_keys, vk); }

std::uint32_t double_click_time() {
    std::lock_guard lock(sys().mutex);
    return sys().double_click_ms;
}

void set_double_click_time(std::uint32_t ms) {
    std::lock_guard lock(sys().mutex);
    // Zero restores 500 ms.
    sys().double_click_ms = ms == 0 ? 500 : ms;
}

bool client_area_animation() {
    std::lock_guard lock(sys().mutex);
    return sys().client_area_animation;
}

void set_client_area_animation(bool on) {
    std::lock_guard lock(sys().mutex);
    sys().client_area_animation = on;
}

void set_accessibility_listener(AccessibilityListener listener) {
    // Held through a shared pointer, so a caller that copied it under the lock can finish its call
    // even if the listener is replaced meanwhile.
    auto held = listener ? std::make_shared<const AccessibilityListener>(std::move(listener)) : nullptr;
    std::lock_guard lock(sys().mutex);
    sys().accessibility = std::move(held);
}

void set_key_observer(KeyObserver observer) {
    auto held = observer ? std::make_shared<const KeyObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(sys().mutex);
    sys().key_observer = std::move(held);
}

bool accessibility_clients_listening() {
    std::lock_guard lock(sys().mutex);
    return sys().accessibility != nullptr;
}

std::expected<void, Error> raise_notification(const AccessibilityNotification& notification) {
    std::shared_ptr<const AccessibilityListener> listener;
    {
        std::lock_guard lock(sys().mutex);
        // The window check and the copy of the listener share one lock. With no listener the call
        // still succeeds for a live window.
        if (!sys().windows.contains(static_cast<std::uintptr_t>(notification.root)))
            return std::unexpected(Error::InvalidWindow);
        listener = sys().accessibility;
    }
    if (listener) (*listener)(notification);  // outside the lock: it may call back in
    return {};
}

bool in_menu_mode() { return t_menu_mode; }
void set_menu_mode(bool open) { t_menu_mode = open; }

// Records the pointer's state at once and queues the input on the chosen window's thread. The
// window found here only selects the queue: the raw input does not name it, and `route_pointer`
// finds the final target itself.
void inject_pointer(const PointerInput& given) {
    PointerInput input = given;
    // Any time the caller gave is replaced, so double clicks are measured by when the input was
    // injected, not by when it was translated.
    input.time = tick_count();
    Hwnd target;
    bool held = false;
    {
        std::lock_guard lock(sys().mutex);
        auto& s = sys();
        s.cursor_pos = input.screen;
        if (input.kind == PointerInput::Kind::Down) apply_key(s.async_keys, button_vk(input.button), true);
        if (input.kind == PointerInput::Kind::Up) apply_key(s.async_keys, button_vk(input.button), false);
        held = ((s.async_keys[VK_LBUTTON] | s.async_keys[VK_RBUTTON] | s.async_keys[VK_MBUTTON]) & 0x80) != 0;
        // After the capture comes the window that took the first press, for everything but a new
        // press. Press on A, drag to B and release there: the move and the release both go to A's
        // thread, and the next move goes to B's.
        target = s.capture != Hwnd::Null ? s.capture : input.kind != PointerInput::Kind::Down ? s.pressed : Hwnd::Null;
        // Cleared only after the target was chosen, so the release of the last button still
        // reaches the pressed window's thread.
        if (!held) s.pressed = Hwnd::Null;
    }
    if (target == Hwnd::Null) target = window_from_point(input.screen);
    if (target == Hwnd::Null) {
        // Nothing under the pointer: the tracked window still hears that it left.
        std::lock_guard lock(sys().mutex);
        target = sys().tracking;
    }
    if (target == Hwnd::Null) return;
    if (input.kind == PointerInput::Kind::Down) {
        std::lock_guard lock(sys().mutex);
        // Only the first button held sets it; pressing a second one does not change where the drag
        // goes.
        if (held && sys().pressed == Hwnd::Null) sys().pressed = target;
    }
    push_raw(queue_for(target), input);
}

void inject_key(const KeyInput& input) {
    Hwnd target;
    {
        std::lock_guard lock(sys().mutex);
        apply_key(sys().async_keys, input.vk, input.down);
        // Selects only the thread to wake. `translate_key` reads the focus again when the input is
        // handled, since it may have moved by then.
        target = sys().focus != Hwnd::Null ? sys().focus : sys().active;
        // A running move/size loop takes Escape even without focus.
        if (target == Hwnd::Null) target = sys().capture;
    }
    if (target == Hwnd::Null) return;
    push_raw(queue_for(target), input);
}

char32_t us_layout_char(std::uint32_t vk, bool shift, bool caps_lock) {
    // Shift and Caps Lock cancel each other for letters: both together give the small letter.
    // Digits and punctuation ignore Caps Lock.
    if (vk >= 'A' && vk <= 'Z') return (shift != caps_lock) ? char32_t(vk) : char32_t(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') {
        static constexpr char32_t shifted[] = U")!@#$%^&*(";
        // The shifted signs stand in the order of the digits 0 to 9, so '2' picks index 2, '@'.
        return shift ? shifted[vk - '0'] : char32_t(vk);
    }
    struct Row {
        std::uint32_t vk;
        char32_t plain, shifted;
    };
    static constexpr Row rows[] = {
        {VK_SPACE, U' ', U' '},     {VK_RETURN, U'\r', U'\r'},   {VK_TAB, U'\t', U'\t'},
        {VK_BACK, 0x08, 0x08},      {VK_ESCAPE, 0x1B, 0x1B},     {VK_OEM_1, U';', U':'},
        {VK_OEM_PLUS, U'=', U'+'},  {VK_OEM_COMMA, U',', U'<'},  {VK_OEM_MINUS, U'-', U'_'},
        {VK_OEM_PERIOD, U'.', U'>'}, {VK_OEM_2, U'/', U'?'},     {VK_OEM_3, U'`', U'~'},
        {VK_OEM_4, U'[', U'{'},     {VK_OEM_5, U'\\', U'|'},     {VK_OEM_6, U']', U'}'},
        {VK_OEM_7, U'\'', U'"'},
    };
    for (const auto& r : rows)
        if (r.vk == vk) return shift ? r.shifted : r.plain;
    // Zero means the key produces no character in this layout.
    return 0;
}

// ---------------------------------------------------------------- monitors

void set_monitors(std::vector<Monitor> list) {
    // Keeps the list from ever being stored empty, which `monitor_from_point` relies on when it
    // takes the first or nearest entry.
    if (list.empty()) list = default_monitors();
    // Makes sure at least one monitor is primary, by marking the first if none is.
    if (std::none_of(list.begin(), list.end(), [](const Monitor& m) { return m.primary; })) list.front().primary = true;
    std::vector<std::pair<Hwnd, std::uint32_t>> before;
    // Read before the new list is stored, because `dpi_for_window` looks at the current monitors.
    for (auto h : top_level_windows()) before.emplace_back(h, dpi_for_window(h));
    {
        std::lock_guard lock(sys().mutex);
        sys().monitors = std::move(list);
    }
    for (auto [h, old_dpi] : before) {
        const auto dpi = dpi_for_window(h);
        if (dpi == old_dpi || !is_window(h)) continue;
        const Rect r = window_rect(h);
        // Scales the size and keeps the corner: a width of 800 going from 96 to 144 DPI becomes
        // 1200.
        Rect suggested = Rect::from_xywh(r.left, r.top, int(std::lround(r.width() * double(dpi) / old_dpi)),
                                         int(std::lround(r.height() * double(dpi) / old_dpi)));
        // Run on the window's own thread without waiting for it.
        post_task(h, [h, dpi, suggested]() mutable {
            // The rectangle is the task's own copy, since the local one is gone by the time the
            // task runs; its address holds only during this call. Both words carry the DPI, so 144
            // gives 0x00900090.
            call_proc(h, WM_DPICHANGED, WParam(dpi | (dpi << 16)), reinterpret_cast<LParam>(&suggested));
        });
    }
}

std::vector<Monitor> monitors() {
    std::lock_guard lock(sys().mutex);
    return sys().monitors;
}

// Without a monitor under the point, the flags choose between nothing, the primary and the nearest
// one.
std::optional<Monitor> monitor_from_point(Point p, std::uint32_t flags) {
    auto list = monitors();
    for (const auto& m : list)
        if (m.bounds.contains(p)) return m;
    if (flags == MONITOR_DEFAULTTONULL) return std::nullopt;
    if (flags == MONITOR_DEFAULTTOPRIMARY) {
        for (const auto& m : list)
            if (m.primary) return m;
        return list.front();
    }
    auto distance = [&](const Monitor& m) {
        // Right and bottom edges are exclusive, so with a right edge of 1920 the last column is
        // 1919 and a point at 1925 is 6 away. Inside the bounds the distance is 0.
        const double dx = std::max({m.bounds.left - p.x, 0, p.x - (m.bounds.right - 1)});
        const double dy = std::max({m.bounds.top - p.y, 0, p.y - (m.bounds.bottom - 1)});
        return dx * dx + dy * dy;
    };
    // Of equally near monitors, the first in the list wins.
    return *std::min_element(list.begin(), list.end(),
                             [&](const Monitor& a, const Monitor& b) { return distance(a) < distance(b); });
}

std::optional<Monitor> monitor_from_window(Hwnd hwnd, std::uint32_t flags) {
    if (!is_window(hwnd)) return std::nullopt;
    // A child window uses the monitor of its top-level window, even if the child itself lies on
    // another.
    return monitor_from_rect(window_rect(root(hwnd)), flags);
}

std::optional<Monitor> monitor_from_rect(const Rect& r, std::uint32_t flags) {
    std::optional<Monitor> best;
    std::int64_t best_area = 0;
    for (const auto& m : monitors()) {
        const Rect i = m.bounds.intersect(r);
        const std::int64_t area = std::int64_t(i.width()) * i.height();
        // Strictly greater, so on equal overlap the earlier monitor stays, and one without overlap
        // is not chosen.
        if (area > best_area) {
            best_area = area;
            best = m;
        }
    }
    if (best) return best;
    // Only when nothing overlaps do the flags matter; then the centre of the rectangle is looked
    // up as a point.
    return monitor_from_point({r.left + r.width() / 2, r.top + r.height() / 2}, flags);
}

std::uint32_t dpi_for_window(Hwnd hwnd) {
    auto m = monitor_from_window(hwnd, MONITOR_DEFAULTTONEAREST);
    // A window that no longer exists gets the default DPI, so callers always have a usable scale.
    return m ? m->dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace ostrel::winsys
