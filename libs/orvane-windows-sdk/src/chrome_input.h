#pragma once
// Pointer input on a host window's chrome: the per-window pointer record, the
// chrome layout snapshot every chrome question starts from, the press, move,
// release, double-click and right-click handlers (caption buttons, window
// dragging, click versus tab drag with the drag ghost), the dispatch of chrome
// events to the shell runtime on the window's own thread, and the
// resize-border hit test.
//
// Threads: the handlers run on the thread that owns the window; the records are
// process-wide maps behind their own locks, never held across a call out.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <ostrel/winsys/types.h>

#include <orvane/windows/chrome.h>
#include <orvane/windows/contract_registries.h>

namespace orvane::windows {


// ---- caption buttons and the pointer record --------------------------------------

inline constexpr std::uint8_t kCaptionMinimize = 0;
inline constexpr std::uint8_t kCaptionMaximize = 1;  // restore when maximised
inline constexpr std::uint8_t kCaptionClose = 2;
inline constexpr std::uint8_t kCaptionNone = 3;

struct PointerHover {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::optional<ostrel::winsys::Rect> hot;
    friend bool operator==(const PointerHover&, const PointerHover&) = default;
};

struct PointerState {
    std::optional<PointerHover> hover;
    std::uint8_t hover_button = kCaptionNone;
    std::uint8_t pressed_button = kCaptionNone;
    friend bool operator==(const PointerState&, const PointerState&) = default;
};

// The window's record; {no hover, 3, 3} without one.
PointerState pointer_state(ostrel::winsys::Hwnd window);
// WM_MOUSELEAVE: the hover and the pressed button are reset.
void reset_pointer_on_leave(ostrel::winsys::Hwnd window);
// The window is gone: its pointer record and pending presses go.
void forget_pointer_window(ostrel::winsys::Hwnd window);

// ---- the layout snapshot ---------------------------------------------------------

struct PaneEntry {
    std::string surface_id;
    std::string webtag;
    std::optional<std::string> title;
    ostrel::winsys::Rect rect;
    std::optional<ostrel::winsys::Rect> header;
    std::optional<ostrel::winsys::Rect> secondary;
    bool flag_c = false;
    std::uint8_t state = 0;
    friend bool operator==(const PaneEntry&, const PaneEntry&) = default;
};

struct ChromeLayoutSnapshot {
    std::optional<std::vector<PaneEntry>> panes;  // none when the window has no layout
    ostrel::winsys::Rect frame_rect;
    ostrel::winsys::Rect content_rect;
    ostrel::winsys::Hwnd window = ostrel::winsys::Hwnd::Null;
    ostrel::winsys::Rect client;  // zero when it cannot be read
    std::optional<SurfaceStateObject> chrome_state;
    PointerState pointer;
};

// None when the window has no owner key.
std::optional<ChromeLayoutSnapshot> build_layout_snapshot(ostrel::winsys::Hwnd window);

// ---- hit answers and the chrome's side of input ----------------------------------

struct DragArea {
    friend bool operator==(const DragArea&, const DragArea&) = default;
};
struct CaptionButton {
    std::uint8_t code = kCaptionNone;
    friend bool operator==(const CaptionButton&, const CaptionButton&) = default;
};
struct NativePane {
    std::string pane_key;
    std::optional<ChromeEvent> right_click;
    std::optional<ChromeEvent> press;
    friend bool operator==(const NativePane&, const NativePane&) = default;
};
struct Click {
    ChromeEvent event;
    friend bool operator==(const Click&, const Click&) = default;
};
struct ClickWithMenu {
    ChromeEvent event;
    ChromeEvent menu;
    friend bool operator==(const ClickWithMenu&, const ClickWithMenu&) = default;
};
struct Inert {
    friend bool operator==(const Inert&, const Inert&) = default;
};
using ChromeHit = std::variant<DragArea, CaptionButton, NativePane, Click, ClickWithMenu, Inert>;

// What pointer handling asks of the chrome and the shell runtime. Every member
// may be empty: an empty question answers no, an empty action does nothing.
struct ChromeInputHooks {
    // The chrome hit test for a client point.
    std::function<std::optional<ChromeHit>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> hit_test;
    // The hot rectangle under the point (the chrome's pointer operation).
    std::function<std::optional<ostrel::winsys::Rect>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> hover_rect;
    std::function<void(ostrel::winsys::Hwnd)> dismiss_transient;       // peek, tooltip, popup, peek timer
    std::function<void(ostrel::winsys::Hwnd)> repaint_caption;         // hover-dependent chrome
    std::function<void(ostrel::winsys::Hwnd, const std::string&)> focus_native_pane;
    std::function<void(ostrel::winsys::Hwnd)> show_sidebar_peek;
    std::function<bool(std::string_view)> key_stays_in_place;
    std::function<bool(std::string_view)> is_browser_tab;  // surface id
    std::function<bool(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> side_panel_drop_contains;
    std::function<bool(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> main_area_drop_contains;
    std::function<void(const std::string&)> move_to_side_panel;                        // app key
    std::function<void(const std::string&, const std::string&)> promote_aside_surface;  // panel, surface
    std::function<std::optional<std::string>(std::string_view)> app_display_name;
};
// Replaces the hooks (the chrome panel operations' installation).
void install_chrome_input_hooks(ChromeInputHooks hooks);

// The chrome hit at a client point; none without a hit test or a snapshot.
std::optional<ChromeHit> chrome_hit_at(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

// ---- handlers --------------------------------------------------------------------

bool on_pointer_move(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y, bool client);
bool on_left_button_down(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);
bool on_left_button_up(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);
bool on_double_click(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);
bool on_right_button_up(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

// Posts `event` to the handler registered for `owner_key`, on the window's
// thread; an event made at the pointer gets the screen point and the window.
void dispatch_chrome_command(std::string_view owner_key, ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y,
                             ChromeEvent event);
void perform_caption_action(ostrel::winsys::Hwnd window, std::uint8_t button);
// HTLEFT … HTBOTTOMRIGHT for a frameless window's border band; none inside.
std::optional<std::intptr_t> resize_border_hit(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

// End a press (and its drag); with a point a drag may drop there. True when a
// drag (not a plain press) ended.
bool end_aside_tab_drag(ostrel::winsys::Hwnd window, std::optional<ostrel::winsys::Point> drop);
bool end_tab_drag(ostrel::winsys::Hwnd window, std::optional<ostrel::winsys::Point> drop);
// The host window procedure's pointer messages: the answer when the chrome
// handled the message, none to pass it on.
std::optional<std::intptr_t> chrome_pointer_message(ostrel::winsys::Hwnd window, std::uint32_t msg,
                                                    std::uintptr_t wparam, std::intptr_t lparam);

}  // namespace orvane::windows
