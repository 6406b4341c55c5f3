#pragma once
// Pointer input on a host window's chrome (its types in chrome_input_types.h):
// the per-window pointer record, the chrome layout snapshot every chrome
// question starts from, the press, move, release, double-click and right-click
// handlers (caption buttons, window dragging, click versus tab drag with the
// drag ghost), the dispatch of chrome events to the shell runtime on the
// window's own thread, and the resize-border hit test.
//
// Threads: the handlers run on the thread that owns the window, inside its
// procedure: they get the window's HostWindow and what the message read of it
// (host/message_window.h), at the DPI scope the message set. A window's record
// is kept in its HostWindow, behind the window's lock, never held across a
// call out. The functions taking a handle are for callers outside the
// procedure (timers, overlays of other windows) and find the window once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <ostrel/winsys/types.h>

#include <orvane/windows/chrome.h>
#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_input_types.h"

namespace orvane::windows {

// ---- the pointer record ------------------------------------------------------------

// The window's record; {no hover, 3, 3} without one.
PointerState pointer_state(HostWindow& window);
PointerState pointer_state(ostrel::winsys::Hwnd window);
// WM_MOUSELEAVE: the hover and the pressed button are reset.
void reset_pointer_on_leave(HostWindow& window);
// The hover goes; a hot rectangle it had is invalidated.
void clear_hover(HostWindow& window);
// The window is gone: its pointer record and pending presses go.
void forget_pointer_window(HostWindow& window);

// ---- the layout snapshot ---------------------------------------------------------

// None when the window has no owner key.
std::optional<ChromeLayoutSnapshot> build_layout_snapshot(const MessageWindow& window);
std::optional<ChromeLayoutSnapshot> build_layout_snapshot(ostrel::winsys::Hwnd window);

// ---- hit answers and the chrome's side of input ----------------------------------

// A tooltip of `size` beside `element` on `side` (6 px away), centred on it
// vertically and kept inside `client`; none without a side.
std::optional<ostrel::winsys::Rect> place_tooltip(const ostrel::winsys::Rect& element, ostrel::winsys::Size size,
                                                  TooltipSide side, const ostrel::winsys::Rect& client);

// Replaces the hooks (the chrome panel operations' installation).
void install_chrome_input_hooks(ChromeInputHooks hooks);
std::shared_ptr<const ChromeInputHooks> chrome_input_hooks();

// The chrome hit at a client point: native panels first, then the chrome's
// hit test; none without a snapshot.
std::optional<ChromeHit> chrome_hit_at(const MessageWindow& window, std::int32_t x, std::int32_t y);
std::optional<ChromeHit> chrome_hit_at(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

// ---- handlers --------------------------------------------------------------------

bool on_pointer_move(const MessageWindow& window, std::int32_t x, std::int32_t y, bool client);
// A press on a native pane makes it the keyboard-focus surface, brings the
// window forward and delivers the pane's press event.
bool on_left_button_down(const MessageWindow& window, std::int32_t x, std::int32_t y);
bool on_left_button_up(const MessageWindow& window, std::int32_t x, std::int32_t y);
bool on_double_click(const MessageWindow& window, std::int32_t x, std::int32_t y);
bool on_right_button_up(const MessageWindow& window, std::int32_t x, std::int32_t y);

// Posts `event` to the handler registered for `owner_key`, on the window's
// thread; an event made at the pointer gets the screen point and the window.
void dispatch_chrome_command(std::string_view owner_key, ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y,
                             ChromeEvent event);
void perform_caption_action(ostrel::winsys::Hwnd window, std::uint8_t button);
// What a click at a client point of the chrome does, without the pointer (an
// assistive program's press): a caption button acts, a clickable element sends
// its event. False when nothing there is pressed so. Window's thread.
bool activate_chrome_at(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);
// HTLEFT … HTBOTTOMRIGHT for a frameless window's border band; none inside.
std::optional<std::intptr_t> resize_border_hit(const MessageWindow& window, std::int32_t x, std::int32_t y);
std::optional<std::intptr_t> resize_border_hit(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

// End a press (and its drag); with a point a drag may drop there. True when a
// drag (not a plain press) ended.
bool end_aside_tab_drag(HostWindow& window, std::optional<ostrel::winsys::Point> drop);
bool end_tab_drag(HostWindow& window, std::optional<ostrel::winsys::Point> drop);
// The host window procedure's pointer messages: the answer when the chrome
// handled the message, none to pass it on. The window's DPI scope is entered
// and the message window read here, once for the message.
std::optional<std::intptr_t> chrome_pointer_message(HostWindow& window, std::uint32_t msg, std::uintptr_t wparam,
                                                    std::intptr_t lparam);

}  // namespace orvane::windows
