/*
 * Turns button and pointer messages into sidebar and pane resizes, and times the opening of the
 * sidebar peek. A press records the sidebar's start values, moves turn it into a drag, and a
 * release or cancel sets the record back to Idle. Pane resizes keep no state here; they are begun,
 * continued and cleared through the hooks. A hook may be unset, so each is tested before its call.
 * The record is read or changed under its lock, and hooks, layout and capture calls follow after
 * the lock is released.
 */
#include "chrome_ui/chrome_gestures.h"
#include "chrome_ui/chrome_input.h"

#include <cstdlib>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/chrome_frame.h"
#include "host/host_window.h"
#include "host/layout_pass.h"
#include "host/window_host.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;

// A sidebar press becomes a drag from this many pixels on.
constexpr std::int32_t kSidebarDragStart = 4;

// The one sidebar resize of the process (the pointer is in one window at a time).
struct GestureRecords {
    // Not recursive: a hook or layout pass that asked for sidebar_resize_state while this thread
    // held the lock would hang, so none is called under it.
    std::mutex sidebar_lock;
    SidebarResize sidebar;
};

// A window's peek timer, kept in its HostWindow while armed.
struct PeekTimerRecord {};
std::shared_ptr<GestureRecords> gesture_records() { return window_host()->own<GestureRecords>(); }

// Takes the kind of a pane edge: 0 and 1 give the left-right cursor, higher kinds the up-down one.
ws::CursorId pane_cursor(std::uint8_t kind) { return kind <= 1 ? ws::CursorId::SizeWE : ws::CursorId::SizeNS; }

// Measures from the press, not from the last move, so rounding or lost moves can't add up. From
// width 240 at x 300, x 340 gives 280 when the sidebar grows right and 200 when it grows left; a
// negative result becomes 0.
std::int32_t dragged_width(const SidebarResize& s, std::int32_t x) {
    return std::max(0, s.grows_right ? s.start_width + (x - s.start_x) : s.start_width - (x - s.start_x));
}

// The sidebar width changed: the window lays out again, here, on what the message read.
void relayout(const MessageWindow& window) { run_window_layout_here(window); }

void peek_timer_proc(Hwnd window, std::uintptr_t, std::uint64_t);

}  // namespace

SidebarResize sidebar_resize_state() {
    // The pointer is declared before the guard, so the mutex is unlocked before this reference to
    // the record is given up.
    const auto r = gesture_records();
    std::lock_guard guard(r->sidebar_lock);
    return r->sidebar;
}

bool press_resize_edge(const MessageWindow& message, const ChromeLayoutSnapshot* snapshot, std::int32_t x,
                       std::int32_t y, const ChromeInputHooks& h) {
    const auto window = message.handle();
    if (!snapshot) return false;
    // The sidebar edge is tested first, so it wins where it overlaps a pane edge.
    if (h.sidebar_edge_at) {
        if (const auto edge = h.sidebar_edge_at(*snapshot, x, y)) {
            {
                const auto r = gesture_records();
                std::lock_guard guard(r->sidebar_lock);
                // Starts as Pressed, not Dragging, so a click that hardly moves leaves the width
                // untouched. The edge's on_left value becomes grows_right.
                r->sidebar = {x, edge->width, edge->on_left, SidebarResizePhase::Pressed};
            }
            ws::set_capture(window);
            ws::set_cursor(ws::CursorId::SizeWE);
            return true;
        }
    }
    if (h.pane_edge_at) {
        if (const auto edge = h.pane_edge_at(*snapshot, x, y)) {
            if (h.begin_pane_resize) h.begin_pane_resize(*edge);
            ws::set_capture(window);
            ws::set_cursor(pane_cursor(edge->kind));
            return true;
        }
    }
    return false;
}

bool move_resize_edge(const MessageWindow& window, const ChromeLayoutSnapshot* snapshot, std::int32_t x,
                      std::int32_t y, const ChromeInputHooks& h) {
    std::optional<std::int32_t> width;
    bool sidebar_active = false;
    {
        const auto r = gesture_records();
        std::lock_guard guard(r->sidebar_lock);
        auto& s = r->sidebar;
        if (s.phase != SidebarResizePhase::Idle) {
            sidebar_active = true;
            // The threshold applies only to the start. After a press at x 300, x 303 changes
            // nothing and x 304 begins the drag; from then on, moving back to 301 still sets a
            // width.
            if (s.phase == SidebarResizePhase::Dragging || std::abs(x - s.start_x) >= kSidebarDragStart) {
                s.phase = SidebarResizePhase::Dragging;
                width = dragged_width(s, x);
            }
        }
    }
    // The move is taken even below the threshold, so that a pressed edge doesn't fall through to
    // the pane checks.
    if (sidebar_active) {
        if (width) {
            if (h.set_sidebar_width) h.set_sidebar_width(*width, false);
            relayout(window);
        }
        ws::set_cursor(ws::CursorId::SizeWE);
        return true;
    }
    if (snapshot && h.sidebar_edge_at && h.sidebar_edge_at(*snapshot, x, y)) {
        clear_hover(window.host);
        ws::set_cursor(ws::CursorId::SizeWE);
        return true;
    }
    if (h.continue_pane_resize && h.continue_pane_resize(window, x, y)) {
        // This value is coded differently from the kind in pane_cursor: here 0 means the up-down
        // cursor. The default 2 gives the left-right one.
        const std::uint8_t orientation = h.pane_resize_orientation ? h.pane_resize_orientation() : 2;
        ws::set_cursor(orientation == 0 ? ws::CursorId::SizeNS : ws::CursorId::SizeWE);
        return true;
    }
    if (snapshot && h.pane_edge_at) {
        if (const auto edge = h.pane_edge_at(*snapshot, x, y)) {
            clear_hover(window.host);
            ws::set_cursor(pane_cursor(edge->kind));
            return true;
        }
    }
    return false;
}

bool release_resize_edge(const MessageWindow& window, std::int32_t x, std::int32_t y, const ChromeInputHooks& h) {
    SidebarResize was;
    {
        const auto r = gesture_records();
        std::lock_guard guard(r->sidebar_lock);
        was = r->sidebar;
        // Set to Idle before the capture is released, so a cancel caused by losing the capture
        // finds no drag and doesn't put the old width back.
        r->sidebar.phase = SidebarResizePhase::Idle;
    }
    if (was.phase == SidebarResizePhase::Pressed) {
        ws::release_capture();
        return true;
    }
    if (was.phase == SidebarResizePhase::Dragging) {
        // The final width is computed from the copy and the release position; true marks it as the
        // one to keep, while moves pass false.
        if (h.set_sidebar_width) h.set_sidebar_width(dragged_width(was, x), true);
        relayout(window);
        ws::release_capture();
        return true;
    }
    if (h.continue_pane_resize && h.continue_pane_resize(window, x, y)) {
        if (h.clear_pane_resize) h.clear_pane_resize();
        ws::release_capture();  // the press took it
        return true;
    }
    return false;
}

void cancel_sidebar_resize(const MessageWindow& window, const ChromeInputHooks& h) {
    SidebarResize was;
    {
        const auto r = gesture_records();
        std::lock_guard guard(r->sidebar_lock);
        was = r->sidebar;
        r->sidebar.phase = SidebarResizePhase::Idle;
    }
    // A press that never became a drag has set no width, so going back to Idle is all it needs.
    if (was.phase != SidebarResizePhase::Dragging) return;
    if (h.set_sidebar_width) h.set_sidebar_width(was.start_width, false);
    if (h.reset_sidebar_offset) h.reset_sidebar_offset(window.handle());
    relayout(window);
}

// Acts on changes only. If the peek is already shown and the pointer is in the zone, an armed
// timer is left to run out, and its procedure then finds the peek shown and does nothing.
void update_peek_timer(HostWindow& window, std::int32_t x, std::int32_t y, const ChromeInputHooks& h) {
    const auto hwnd = window.handle();
    const bool shown = h.peek_shown && h.peek_shown(hwnd);
    const bool in_zone = h.in_peek_zone && h.in_peek_zone(hwnd, x, y);
    if (!shown && in_zone) {
        if (window.make<PeekTimerRecord>()) (void)ws::set_timer(hwnd, kPeekTimerId, kPeekDelayMs, &peek_timer_proc);
    } else if (!in_zone && window.has<PeekTimerRecord>()) {
        stop_peek_timer(window);
    }
}

void stop_peek_timer(HostWindow& window) {
    // Taking the record disarms the window even if it is already gone; the system timer is killed
    // only for a window that still exists.
    const bool armed = window.take<PeekTimerRecord>() != nullptr;
    if (armed && ws::is_window(window.handle())) ws::kill_timer(window.handle(), kPeekTimerId);
}

void stop_peek_timer(Hwnd window) {
    if (const auto host_window = window_host()->find(window)) stop_peek_timer(*host_window);
}

bool peek_timer_armed(Hwnd window) {
    const auto host_window = window_host()->find(window);
    return host_window && host_window->has<PeekTimerRecord>();
}

namespace {

void peek_timer_proc(Hwnd window, std::uintptr_t, std::uint64_t) {
    const chrome::WindowDpiScope scale(window);
    // Windows timers repeat, so stopping first makes this one fire once and lets a later move arm
    // it again.
    stop_peek_timer(window);
    const auto h = chrome_input_hooks();
    const ws::Point p = ws::screen_to_client(window, ws::cursor_pos());
    const bool button_held = ws::async_key_state(ws::VK_LBUTTON) < 0 || ws::async_key_state(ws::VK_RBUTTON) < 0 ||
                             ws::async_key_state(ws::VK_MBUTTON) < 0;
    // The pointer is read afresh because it may have left the zone during the delay, and a held
    // button means a press or drag that the peek shouldn't interrupt.
    if (!h->in_peek_zone || !h->in_peek_zone(window, p.x, p.y) || button_held) return;
    if (h->peek_shown && h->peek_shown(window)) return;
    if (h->show_sidebar_peek) h->show_sidebar_peek(window);
}

}  // namespace

}  // namespace orvane::windows
