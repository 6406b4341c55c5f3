#pragma once
// The chrome's press-and-drag gestures beside tabs: the sidebar width (press on
// its inner edge, drag, release persists), pane edges (the chrome's one
// pending pane resize), and the sidebar peek timer (0x5A1B, 300 ms) armed
// while the pointer rests in a collapsed sidebar's peek zone.
//
// Threads: the window's own thread. The sidebar resize is one record of the
// process; an armed peek timer is a record of the window's HostWindow.
#include <cstdint>

#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input_types.h"

namespace orvane::windows {

inline constexpr std::uintptr_t kPeekTimerId = 0x5A1B;
inline constexpr std::uint32_t kPeekDelayMs = 300;

enum class SidebarResizePhase : std::uint8_t { Pressed = 0, Dragging = 1, Idle = 2 };
struct SidebarResize {
    std::int32_t start_x = 0;
    std::int32_t start_width = 0;
    bool grows_right = true;
    SidebarResizePhase phase = SidebarResizePhase::Idle;
    friend bool operator==(const SidebarResize&, const SidebarResize&) = default;
};
SidebarResize sidebar_resize_state();

// The handlers below run inside the window's procedure, on the message's
// window and the snapshot the message built (null when the window has none).
// Button down on a sidebar or pane edge: the gesture starts (capture, cursor). True when one did.
bool press_resize_edge(const MessageWindow& window, const ChromeLayoutSnapshot* snapshot, std::int32_t x,
                       std::int32_t y, const ChromeInputHooks& hooks);
// A move during or over such a gesture. True when it took the move.
bool move_resize_edge(const MessageWindow& window, const ChromeLayoutSnapshot* snapshot, std::int32_t x,
                      std::int32_t y, const ChromeInputHooks& hooks);
// Button up ending such a gesture. True when one ended.
bool release_resize_edge(const MessageWindow& window, std::int32_t x, std::int32_t y, const ChromeInputHooks& hooks);
// Cancel (capture lost): a started sidebar drag puts the width of the press back, unpersisted.
void cancel_sidebar_resize(const MessageWindow& window, const ChromeInputHooks& hooks);

// Arms the window's peek timer in the peek zone (no peek shown), stops it outside.
void update_peek_timer(HostWindow& window, std::int32_t x, std::int32_t y, const ChromeInputHooks& hooks);
void stop_peek_timer(HostWindow& window);
// For callers outside the window's procedure: the window is found once.
void stop_peek_timer(ostrel::winsys::Hwnd window);
bool peek_timer_armed(ostrel::winsys::Hwnd window);

}  // namespace orvane::windows
