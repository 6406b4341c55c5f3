#pragma once
// The window that shows a sidebar peek (the record, painting and hits are the
// chrome's, orvane/windows/chrome/sidebar_peek.h): opening it over a host
// window, its class and procedure, the 16 ms timer that runs the slide and
// decides when the peek closes, hover with tooltips, clicks that become chrome
// events, wheel steps on the peek's own copy of the sidebar, closing, and the
// host's triggers (deactivation, destruction, relayout). Escape closes it
// through the keyboard shortcuts' chrome-popup step.
//
// Threads: everything runs on the thread that owns the host window; a refresh
// asked for elsewhere is posted there.
#include <cstdint>
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>

namespace orvane::windows {

class HostWindow;

inline constexpr std::string_view kPeekWindowClass = "OrvaneSidebarPeek";
inline constexpr std::string_view kPeekWindowTarget = "orvane_windows_sdk::window_host::sidebar_peek";
inline constexpr std::uintptr_t kPeekTickTimerId = 23068;
inline constexpr std::uint32_t kPeekTickMs = 16;

// The left, right or middle button is down now.
bool any_mouse_button_down();
// The system's client-area animation setting (true when it cannot be read).
bool client_area_animation();

// Opens a peek over the host when none is open and its sidebar qualifies.
void open_sidebar_peek(ostrel::winsys::Hwnd host);
// Closes the host's peek; true when one was open.
bool close_sidebar_peek(ostrel::winsys::Hwnd host);
bool sidebar_peek_open(ostrel::winsys::Hwnd host);

std::intptr_t peek_window_proc(ostrel::winsys::Hwnd peek_window, std::uint32_t msg, std::uintptr_t wparam,
                               std::intptr_t lparam);

// After a layout pass: rebuilds the open peek's snapshot and closes, moves or
// repaints the peek (posted to the host's thread when called elsewhere).
void refresh_sidebar_peek(ostrel::winsys::Hwnd host);
// The same from the layout pass, which has the host's object: nothing is looked up without a peek.
void refresh_sidebar_peek(HostWindow& host);

// The host window procedure's share: deactivation and destruction close the
// peek; every message goes on.
std::optional<std::intptr_t> sidebar_peek_host_message(ostrel::winsys::Hwnd host, std::uint32_t msg,
                                                       std::uintptr_t wparam, std::intptr_t lparam);

struct ShortcutActions;
// The sidebar key: it closes the host's open chrome popup (the peek among
// them); on a collapsed sidebar without one it opens the peek, on an expanded
// one it then dispatches "sidebar.toggle".
void add_sidebar_peek_shortcuts(ShortcutActions& actions);

// Gives the chrome the window host's facts about a host window and lets the
// pointer handling open, find and time the peek. Once at start-up, after the
// chrome panel operations.
void install_sidebar_peek_window();

}  // namespace orvane::windows
