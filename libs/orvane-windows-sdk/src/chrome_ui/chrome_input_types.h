#pragma once
// The vocabulary of pointer input on a host window's chrome: the caption
// buttons and the per-window pointer record, the chrome layout snapshot, the
// hit answers, the edges and tooltips, and the hooks pointer handling asks of
// the chrome and the shell runtime. Types only: the gestures and the panel
// operations use them without the input dispatcher (chrome_input.h).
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

#include "host/message_window.h"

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

// ---- hit answers, edges and tooltips ---------------------------------------------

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
    // Sidebar width: the edge test on the message's snapshot, setting the width
    // (persisted or not), the offset reset on cancel.
    std::function<std::optional<SidebarEdge>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> sidebar_edge_at;
    std::function<void(std::int32_t, bool)> set_sidebar_width;
    std::function<void(ostrel::winsys::Hwnd)> reset_sidebar_offset;
    // Pane edges: the edge test, the one pending resize (begin, move: whether one
    // is active, clear) and its orientation (1 horizontal, 0 vertical, 2 none).
    std::function<std::optional<PaneEdge>(const ChromeLayoutSnapshot&, std::int32_t, std::int32_t)> pane_edge_at;
    std::function<void(const PaneEdge&)> begin_pane_resize;
    std::function<bool(const MessageWindow&, std::int32_t, std::int32_t)> continue_pane_resize;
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

}  // namespace orvane::windows
