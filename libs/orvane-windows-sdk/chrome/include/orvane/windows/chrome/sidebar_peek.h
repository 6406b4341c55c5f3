#pragma once
// The sidebar peek: a look at the expanded sidebar while the side column is
// collapsed, in a layered window over the host window's content that slides
// out of the column. The record (`SidebarPeek`), how it is built from the
// host window's sidebar, the process-wide registry of peeks, the painting
// into the layered window, and the hit and hover answers. The peek reuses the
// sidebar's layout, painting and hit testing on an expanded copy of the model.
//
// Rectangles are device pixels; "window coordinates" are those of the peek
// window, "host client coordinates" those of the host window.
//
// Threads: records are built, changed and removed on the thread that owns the
// host window; lookups may come from any thread. The registry's lock is held
// for one copy in or out, never while painting or calling a window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <ostrel/winsys/image.h>
#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_input.h"
#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/theme.h"
#include "orvane/windows/chrome/toolbars.h"
#include "orvane/windows/chrome/window_host.h"

namespace orvane::windows::chrome {

struct SidebarPeek {
    std::vector<SidebarFooterAction> footer_actions;
    SidebarModel sidebar;  // expanded copy, without header actions
    std::vector<SidebarHeaderAction> header_actions;
    Rect panel_rect;   // host client coordinates, as the three below
    Rect window_rect;  // the panel plus the shadow margin on the open side
    Rect column_rect;  // the collapsed column
    Rect client_rect;  // the host's client area; bounds of tooltips
    bool peek_on_toggle = false;
    std::uint8_t edge = 1;  // 1 left, 2 right
    std::chrono::steady_clock::time_point opened_at{};
    std::optional<std::chrono::steady_clock::time_point> left_at;
    winsys::Hwnd peek_window = winsys::Hwnd::Null;
    winsys::Hwnd host_window = winsys::Hwnd::Null;  // the registry key
    Rect origin;  // window_rect in screen coordinates when placed
    std::optional<winsys::Point> hover_point;  // window coordinates
    std::optional<Rect> hover_target;
    bool tracking_leave = false;
    bool animating = false;
    bool entered = false;
    bool buttons_down = false;
    bool tooltip_shown = false;
    std::uint8_t pressed_button = 2;  // 0 left, 1 right, 2 none
};

// What the window host knows of a host window when a peek is built.
struct PeekHostFacts {
    bool visible = false;
    bool minimized = false;
    bool owner_known = false;            // the window's owner key is known
    std::optional<Rect> client;          // the client rectangle
    std::optional<Rect> sidebar;         // where the window's layout places the sidebar
    std::optional<SidebarModel> model;   // the surface's sidebar, from its chrome record
    std::vector<SidebarFooterAction> footer_actions;
};
// Installed by the window host; answers none for a window it does not know.
using PeekHostSource = std::function<std::optional<PeekHostFacts>(winsys::Hwnd host)>;
void install_peek_host_source(PeekHostSource source);

// The record for a host window from the window host's facts (no peek window,
// times or hover); none unless the window is visible and not minimised, its
// owner key and client rectangle are known, and it shows an enabled side
// sidebar that is collapsed.
std::optional<SidebarPeek> sidebar_peek_from(winsys::Hwnd host, const PeekHostFacts& facts);
// sidebar_peek_from with the installed source's facts.
std::optional<SidebarPeek> sidebar_peek_snapshot(winsys::Hwnd host);

// ---- registry ---------------------------------------------------------------

std::optional<SidebarPeek> sidebar_peek_of(winsys::Hwnd host);
std::optional<SidebarPeek> sidebar_peek_of(HostWindow& host);  // from the host's procedure
std::optional<SidebarPeek> sidebar_peek_by_window(winsys::Hwnd peek_window);
// Replaces the record of its host window when there still is one (a peek
// closed meanwhile is not revived).
void store_sidebar_peek(const SidebarPeek& peek);
// Registers a peek whose window now exists, replacing any earlier one.
void register_sidebar_peek(const SidebarPeek& peek);
// Forgets the host's peek (closed, or its window destroyed).
void remove_sidebar_peek(winsys::Hwnd host);

// ---- geometry (window coordinates) --------------------------------------------

Rect peek_panel_rect(const SidebarPeek& peek);
// The sidebar layout the sidebar functions take; it points into `peek`.
SidebarInput peek_layout(const SidebarPeek& peek);
// The collapsed column's toggle button.
Rect peek_toggle_rect(const SidebarPeek& peek);
// The header action slots that are kept, each with the index of its action.
std::vector<std::pair<ActionSlot, std::size_t>> peek_header_actions(const SidebarPeek& peek);

// ---- input and painting ----------------------------------------------------------

std::optional<Rect> peek_hover_target(const SidebarPeek& peek, std::int32_t x, std::int32_t y);
FrameHit peek_hit_test(const SidebarPeek& peek, std::int32_t x, std::int32_t y);

// round(e³ × F) with e = 1 − min(progress, 1) and F the panel width less the
// column width (never below 0); 0 for a value that is not a number.
std::int32_t peek_slide_offset(const SidebarPeek& peek, double progress);
// The peek window's whole image at that progress of the slide (0 .. 1):
// the expanded sidebar, the toggle and header actions, the separator, the
// shadow on the open side and the slide. Empty without width or height.
winsys::Image render_sidebar_peek(const SidebarPeek& peek, const ChromePalette& palette, double progress);
// Renders at the progress of the window system's clock (1 unless animating)
// and shows the image in the layered peek window.
void paint_sidebar_peek(winsys::Hwnd peek_window, const SidebarPeek& peek);

}  // namespace orvane::windows::chrome
