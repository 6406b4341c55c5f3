/*
 * Turns host window messages into edge drags and snaps, through edge_resize_message. A press on a
 * border captures the pointer and records a ResizeDrag on the HostWindow; mouse moves compute the
 * rectangle from that record; a button up, a lost capture or the window's destruction takes the
 * record out. The end of a system move goes to snap_after_move instead. Both paths finish in
 * persist_window_frame_if_visible, which calls the function held in a slot owned by the
 * WindowHost.
 */
#include "host/edge_resize.h"

#include <memory>
#include <mutex>

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include "host/app_window_frame.h"
#include "chrome_ui/chrome_input.h"
#include "host/host_window.h"
#include "host/message_window.h"
#include "host/window_host.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using ws::Hwnd;

// A window's edge drag is a record of its HostWindow while it lasts.
std::optional<ResizeDrag> drag_of(HostWindow& window) { return window.copy<ResizeDrag>(); }

// The app window's frame, saved in the shell window state.
void persist_app_window_frame(Hwnd window) { (void)persist_primary_frame(to_handle(window)); }

// persist is never null and never holds an empty function, here or after an install, so it is
// called unchecked. It is shared, so a replacement does not destroy a function whose call is under
// way.
struct PersistSlot {
    std::mutex lock;
    std::shared_ptr<const std::function<void(Hwnd)>> persist =
        std::make_shared<const std::function<void(Hwnd)>>(&persist_app_window_frame);
};
std::shared_ptr<PersistSlot> persist_slot() { return window_host()->own<PersistSlot>(); }

// A corner answers true to one horizontal and one vertical test of these four, so it moves two
// edges.
constexpr bool moves_left(ResizeEdge e) {
    return e == ResizeEdge::Left || e == ResizeEdge::TopLeft || e == ResizeEdge::BottomLeft;
}
constexpr bool moves_right(ResizeEdge e) {
    return e == ResizeEdge::Right || e == ResizeEdge::TopRight || e == ResizeEdge::BottomRight;
}
constexpr bool moves_top(ResizeEdge e) {
    return e == ResizeEdge::Top || e == ResizeEdge::TopLeft || e == ResizeEdge::TopRight;
}
constexpr bool moves_bottom(ResizeEdge e) {
    return e == ResizeEdge::Bottom || e == ResizeEdge::BottomLeft || e == ResizeEdge::BottomRight;
}

// Snapping reaches an edge within this many pixels.
constexpr std::int32_t kSnapReach = 2;

}  // namespace

std::optional<ResizeEdge> resize_edge_for_hit(std::intptr_t hit) {
    switch (hit) {
    case ws::HTLEFT: return ResizeEdge::Left;
    case ws::HTRIGHT: return ResizeEdge::Right;
    case ws::HTTOP: return ResizeEdge::Top;
    case ws::HTTOPLEFT: return ResizeEdge::TopLeft;
    case ws::HTTOPRIGHT: return ResizeEdge::TopRight;
    case ws::HTBOTTOM: return ResizeEdge::Bottom;
    case ws::HTBOTTOMLEFT: return ResizeEdge::BottomLeft;
    case ws::HTBOTTOMRIGHT: return ResizeEdge::BottomRight;
    default: return std::nullopt;
    }
}

// 480 at 96 DPI and 720 at 144; a DPI of 0 or 72 counts as 96.
std::int32_t minimum_window_extent(std::uint32_t dpi) {
    return std::int32_t(std::max<std::uint32_t>(dpi, 96) * 480 / 96);
}

ws::Rect resized_rect(const ResizeDrag& drag, ws::Point cursor, std::int32_t minimum) {
    const std::int32_t dx = cursor.x - drag.cursor.x;
    const std::int32_t dy = cursor.y - drag.cursor.y;
    ws::Rect r = drag.rect;
    if (moves_left(drag.edge)) r.left += dx;
    if (moves_right(drag.edge)) r.right += dx;
    if (moves_top(drag.edge)) r.top += dy;
    if (moves_bottom(drag.edge)) r.bottom += dy;
    // The edge opposite the dragged one stays put: from 100 to 900 at the press, with the left
    // edge pulled to 600, the width of 300 is under 480 and left becomes 900 - 480 = 420. A drag
    // of the top or bottom alone takes the other branch and widens a too narrow window to the
    // right.
    if (r.width() < minimum) {
        if (moves_left(drag.edge)) r.left = r.right - minimum;
        else r.right = r.left + minimum;
    }
    if (r.height() < minimum) {
        if (moves_top(drag.edge)) r.top = r.bottom - minimum;
        else r.bottom = r.top + minimum;
    }
    return r;
}

bool start_resize_drag(HostWindow& host_window, std::intptr_t hit, ws::Point cursor) {
    const auto window = host_window.handle();
    const auto edge = resize_edge_for_hit(hit);
    if (!edge || !ws::is_window(window) || ws::is_zoomed(window)) return false;
    ResizeDrag drag{cursor, ws::window_rect(window), *edge};
    ws::set_capture(window);
    // Recorded after the capture: a WM_CAPTURECHANGED arriving during set_capture would end a drag
    // already recorded.
    host_window.with<ResizeDrag>([&](ResizeDrag& d) { d = drag; });
    return true;
}

std::optional<std::intptr_t> continue_resize_drag(HostWindow& host_window, ws::Point cursor) {
    const auto drag = drag_of(host_window);
    if (!drag) return std::nullopt;
    const auto window = host_window.handle();
    // Worked out from the press, not the last move: a cursor that overshoots the minimum and comes
    // back meets the edge where it left it, and a failed placement adds no drift.
    const ws::Rect r = resized_rect(*drag, cursor, minimum_window_extent(ws::dpi_for_window(window)));
    const auto placed = ws::set_window_pos(window, ws::HWND_TOP, r.left, r.top, r.width(), r.height(),
                                           ws::SWP_NOACTIVATE | ws::SWP_NOZORDER);
    return placed ? 1 : 0;
}

bool end_resize_drag(HostWindow& window, bool release_capture) {
    // Taken before the capture is released: release_capture can send WM_CAPTURECHANGED, which
    // comes back here and finds no record, so the frame is persisted once.
    if (!window.take<ResizeDrag>()) return false;
    if (release_capture) ws::release_capture();
    persist_window_frame_if_visible(window.handle());
    return true;
}

SnapTarget snap_target(ws::Point cursor, const ws::Rect& work) {
    const std::int32_t half = work.width() / 2;
    // The top is tested first, so a top corner maximises. In a work area from 0 to 1367 half is
    // 683: the left half is 0 to 683, the right 684 to 1367, and the middle column stays free.
    if (cursor.y <= work.top + kSnapReach) return SnapMaximize{};
    if (cursor.x <= work.left + kSnapReach) return ws::Rect{work.left, work.top, work.left + half, work.bottom};
    if (cursor.x >= work.right - kSnapReach) return ws::Rect{work.right - half, work.top, work.right, work.bottom};
    return std::monostate{};
}

// The monitor is the one nearest the window, while the point tested is the cursor's. Persisting
// comes last, so it sees the window already snapped.
void snap_after_move(Hwnd window) {
    if (!ws::is_zoomed(window)) {
        if (const auto monitor = ws::monitor_from_window(window, ws::MONITOR_DEFAULTTONEAREST)) {
            const SnapTarget target = snap_target(ws::cursor_pos(), monitor->work);
            if (std::holds_alternative<SnapMaximize>(target)) {
                ws::show_window(window, ws::SW_SHOWMAXIMIZED);
            } else if (const auto* half = std::get_if<ws::Rect>(&target)) {
                (void)ws::set_window_pos(window, ws::HWND_TOP, half->left, half->top, half->width(), half->height(),
                                         ws::SWP_NOACTIVATE | ws::SWP_NOZORDER);
            }
        }
    }
    persist_window_frame_if_visible(window);
}

std::optional<std::intptr_t> edge_resize_message(HostWindow& host_window, std::uint32_t msg, std::uintptr_t wparam,
                                                 std::intptr_t lparam, bool panel_window) {
    const auto window = host_window.handle();
    switch (msg) {
    case ws::WM_NCHITTEST: {
        if (!panel_window) return std::nullopt;
        const chrome::WindowDpiScope scale(window);
        const ws::Point p = ws::screen_to_client(window, {ws::lparam_x(lparam), ws::lparam_y(lparam)});
        return resize_border_hit(message_window(host_window), p.x, p.y);
    }
    case ws::WM_NCLBUTTONDOWN:
        if (panel_window &&
            start_resize_drag(host_window, std::intptr_t(wparam), {ws::lparam_x(lparam), ws::lparam_y(lparam)}))
            return 0;
        return std::nullopt;
    case ws::WM_MOUSEMOVE:
        // Mouse moves carry client points and the record holds screen points; the client origin
        // itself moves during a left or top drag.
        return continue_resize_drag(host_window,
                                    ws::client_to_screen(window, {ws::lparam_x(lparam), ws::lparam_y(lparam)}));
    case ws::WM_LBUTTONUP:
    case ws::WM_NCLBUTTONUP:
        if (end_resize_drag(host_window, true)) return 0;
        return std::nullopt;
    case ws::WM_CANCELMODE:
    case ws::WM_CAPTURECHANGED:
    // No release here: after WM_CAPTURECHANGED it could take the capture from the window that just
    // got it.
    case ws::WM_NCDESTROY: end_resize_drag(host_window, false); return std::nullopt;
    case ws::WM_EXITSIZEMOVE: snap_after_move(window); return std::nullopt;
    default: return std::nullopt;
    }
}

void install_window_frame_persistence(std::function<void(Hwnd)> persist) {
    if (!persist) persist = &persist_app_window_frame;
    auto shared = std::make_shared<const std::function<void(Hwnd)>>(std::move(persist));
    const auto s = persist_slot();
    std::lock_guard guard(s->lock);
    s->persist = std::move(shared);
}

void persist_window_frame_if_visible(Hwnd window) {
    if (!ws::is_window_visible(window)) return;
    // Copied under the lock and called after it, so the function may itself install another
    // without a deadlock.
    std::shared_ptr<const std::function<void(Hwnd)>> persist;
    {
        const auto s = persist_slot();
        std::lock_guard guard(s->lock);
        persist = s->persist;
    }
    (*persist)(window);
}

}  // namespace orvane::windows
