#pragma once
// Host windows with custom chrome have no system sizing frame: a press on a
// resize border starts our own edge drag (down to a minimum of 480 DIP), and
// the end of a system move snaps the window to the maximised state or to a
// half of the work area when the cursor touches an edge.
//
// Threads: the window's own thread. A drag is a record of the window's
// HostWindow (host/window_host.h) while it lasts.
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include <ostrel/winsys/types.h>


namespace orvane::windows {

class HostWindow;

enum class ResizeEdge : std::uint8_t { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

struct ResizeDrag {
    ostrel::winsys::Point cursor;  // screen pixels at the press
    ostrel::winsys::Rect rect;     // the window at the press
    ResizeEdge edge = ResizeEdge::Left;
};

// HTLEFT … HTBOTTOMRIGHT to an edge; none for other codes.
std::optional<ResizeEdge> resize_edge_for_hit(std::intptr_t hit);
// The drag's rectangle for a cursor position, the moving edges pulled back to
// keep `minimum` pixels of width and height.
ostrel::winsys::Rect resized_rect(const ResizeDrag& drag, ostrel::winsys::Point cursor, std::int32_t minimum);
// max(dpi, 96) × 480 / 96 pixels.
std::int32_t minimum_window_extent(std::uint32_t dpi);

// WM_NCLBUTTONDOWN with a border code on a window that is not maximised:
// captures the pointer and records the drag from the press's screen point.
// True when a drag started. Points come from the messages, not the cursor's
// position now: a display's input may already be further on.
bool start_resize_drag(HostWindow& window, std::intptr_t hit, ostrel::winsys::Point cursor);
// WM_MOUSEMOVE at a screen point: moves the dragged edges; none when the
// window has no drag.
std::optional<std::intptr_t> continue_resize_drag(HostWindow& window, ostrel::winsys::Point cursor);
// Ends the window's drag, releasing capture when asked and persisting the
// frame of a visible window. True when a drag ended.
bool end_resize_drag(HostWindow& window, bool release_capture);

// Where a move ending with the cursor at `cursor` puts a window on a monitor
// with work area `work`: maximised, a half of the work area, or nothing.
struct SnapMaximize {
    friend bool operator==(const SnapMaximize&, const SnapMaximize&) = default;
};
using SnapTarget = std::variant<std::monostate, SnapMaximize, ostrel::winsys::Rect>;
SnapTarget snap_target(ostrel::winsys::Point cursor, const ostrel::winsys::Rect& work);
// WM_EXITSIZEMOVE: snaps a window that is not maximised, then persists the
// frame of a visible window.
void snap_after_move(ostrel::winsys::Hwnd window);

// The host window procedure's share: the border hit test and the drag of a
// panel window, the end of a drag and snapping. The answer when the message
// was handled, none to pass it on.
std::optional<std::intptr_t> edge_resize_message(HostWindow& window, std::uint32_t msg, std::uintptr_t wparam,
                                                 std::intptr_t lparam, bool panel_window);

// How a host window's frame is persisted: the app window frame's
// persist_primary_frame (the shell window state) unless replaced; an empty
// function puts that back.
void install_window_frame_persistence(std::function<void(ostrel::winsys::Hwnd)> persist);
// Persists the window's frame when the window is visible.
void persist_window_frame_if_visible(ostrel::winsys::Hwnd window);

}  // namespace orvane::windows
