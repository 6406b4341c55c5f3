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
#include <memory>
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
// The hover goes; a hot rectangle it had is invalidated.
void clear_hover(ostrel::winsys::Hwnd window);
// The window is gone: its pointer record and pending presses go.
void forget_pointer_window(ostrel::winsys::Hwnd window);

// ---- the layout snapshot ---------------------------------------------------------

// What the chrome keeps of a native panel (a pane the host draws itself).
struct NativePanelTab {
    std::string label;
    std::uint64_t tab_id = 0;
    bool active = false;
    friend bool operator==(const NativePanelTab&, const NativePanelTab&) = default;
};
struct NativePanelModel {
    std::vector<NativePanelTab> tabs;
    bool strip = false;     // a native panel with a tab strip
    bool maximize = false;  // offers a maximise button
    friend bool operator==(const NativePanelModel&, const NativePanelModel&) = default;
};

struct PaneEntry {
    std::string surface_id;
    std::string webtag;
    std::optional<std::string> title;
    ostrel::winsys::Rect rect;
    std::optional<ostrel::winsys::Rect> header;
    std::optional<ostrel::winsys::Rect> secondary;
    bool flag_c = false;
    std::uint8_t state = 0;
    std::optional<NativePanelModel> native_panel;  // none for ordinary panes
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

// The sidebar's inner edge near a point: its x, the sidebar width in pixels,
// and whether the sidebar is on the left.
struct SidebarEdge {
    std::int32_t x = 0;
    std::int32_t width = 0;
    bool on_left = true;
    friend bool operator==(const SidebarEdge&, const SidebarEdge&) = default;
};
// A resizable pane edge: kinds 0 and 1 resize horizontally, 2 and 3 vertically.
struct PaneEdge {
    std::string pane_key;
    std::uint8_t kind = 0;
    std::int32_t start_size = 0;
    std::int32_t x = 0;  // the pointer over the edge, client pixels
    std::int32_t y = 0;
    friend bool operator==(const PaneEdge&, const PaneEdge&) = default;
};

// What the chrome shows for the element under the pointer: a tooltip text, or
// (none) the tab-bar popup of an item of a collapsed sidebar.
struct ChromeTooltip {
    ostrel::winsys::Rect element;
    std::optional<std::string> text;
    friend bool operator==(const ChromeTooltip&, const ChromeTooltip&) = default;
};
enum class TooltipSide : std::uint8_t { None, Right, Left };
// A tooltip of `size` beside `element` on `side` (6 px away), centred on it
// vertically and kept inside `client`; none without a side.
std::optional<ostrel::winsys::Rect> place_tooltip(const ostrel::winsys::Rect& element, ostrel::winsys::Size size,
                                                  TooltipSide side, const ostrel::winsys::Rect& client);

// What pointer handling asks of the chrome and the shell runtime. Every member
// may be empty: an empty question answers no, an empty action does nothing.
struct ChromeInputHooks {
    // The chrome hit test for a client point.
    std::function<std::optional<ChromeHit>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> hit_test;
    // The hot rectangle under the point (the chrome's pointer operation).
    std::function<std::optional<ostrel::winsys::Rect>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> hover_rect;
    std::function<void(ostrel::winsys::Hwnd)> dismiss_transient;       // peek, tooltip, popup, peek timer
    std::function<void(ostrel::winsys::Hwnd)> repaint_caption;         // hover-dependent chrome
    std::function<void(ostrel::winsys::Hwnd)> show_sidebar_peek;
    std::function<bool(std::string_view)> key_stays_in_place;
    std::function<bool(std::string_view)> is_browser_tab;  // surface id
    std::function<bool(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> side_panel_drop_contains;
    std::function<bool(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> main_area_drop_contains;
    std::function<void(const std::string&)> move_to_side_panel;                        // app key
    std::function<void(const std::string&, const std::string&)> promote_aside_surface;  // panel, surface
    std::function<std::optional<std::string>(std::string_view)> app_display_name;
    // The native panel model the chrome keeps for a surface id.
    std::function<std::optional<NativePanelModel>(std::string_view)> native_panel_model;
    // Sidebar width: the edge test, setting the width (persisted or not), the offset reset on cancel.
    std::function<std::optional<SidebarEdge>(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> sidebar_edge_at;
    std::function<void(std::int32_t, bool)> set_sidebar_width;
    std::function<void(ostrel::winsys::Hwnd)> reset_sidebar_offset;
    // Pane edges: the edge test, the one pending resize (begin, move: whether one
    // is active, clear) and its orientation (1 horizontal, 0 vertical, 2 none).
    std::function<std::optional<PaneEdge>(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> pane_edge_at;
    std::function<void(const PaneEdge&)> begin_pane_resize;
    std::function<bool(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> continue_pane_resize;
    std::function<void()> clear_pane_resize;
    std::function<std::uint8_t()> pane_resize_orientation;
    // The sidebar peek: the zone of a collapsed sidebar, and whether a peek window is shown.
    std::function<bool(ostrel::winsys::Hwnd, std::int32_t, std::int32_t)> in_peek_zone;
    std::function<bool(ostrel::winsys::Hwnd)> peek_shown;
    // Tooltips and popups: what the element under the point shows, the side
    // the chrome state gives tooltips, their size, showing (screen pixels) and hiding.
    std::function<std::optional<ChromeTooltip>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> tooltip_at;
    std::function<TooltipSide(ostrel::winsys::Hwnd)> tooltip_side;
    std::function<ostrel::winsys::Size(std::string_view)> tooltip_size;
    std::function<void(ostrel::winsys::Hwnd, const ostrel::winsys::Rect&, const std::string&)> show_tooltip;
    std::function<void(ostrel::winsys::Hwnd)> hide_tooltip;
    std::function<void(ostrel::winsys::Hwnd, ostrel::winsys::Point)> show_sidebar_popup;
    std::function<void(ostrel::winsys::Hwnd)> hide_popup;
    // The collapsed sidebar's tab-bar popup: true when the point is on an
    // entry of the column (its popup is scheduled; no tooltip then).
    std::function<bool(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> sidebar_popup_hover;
};
// Replaces the hooks (the chrome panel operations' installation).
void install_chrome_input_hooks(ChromeInputHooks hooks);
std::shared_ptr<const ChromeInputHooks> chrome_input_hooks();

// The chrome hit at a client point: native panels first, then the chrome's
// hit test; none without a snapshot.
std::optional<ChromeHit> chrome_hit_at(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y);

// ---- handlers --------------------------------------------------------------------

bool on_pointer_move(ostrel::winsys::Hwnd window, std::int32_t x, std::int32_t y, bool client);
// A press on a native pane makes it the keyboard-focus surface, brings the
// window forward and delivers the pane's press event.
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
