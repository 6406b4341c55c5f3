#pragma once
// The records that cross the chrome's boundary with the window host for one
// window and one call (ChromeFrame with its ChromePanels), the chrome layout
// of a host window under a ChromeModel (caption strip, navigation bar,
// sidebar or bottom bar, toolbar, compact toolbar regions, page and content
// rectangles), the models used while a panel fills the window, and the dock's
// restore chips.
//
// Rectangles are device pixels in client coordinates; logical lengths are
// scaled with scale_by_dpi at the calling thread's DPI scope.
//
// Threads: plain values and pure functions of their arguments, the thread's
// DPI scale and the host contract's panel registries (each read under its lock).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/contract_registries.h>

#include "orvane/windows/chrome/sidebar_input.h"
#include "orvane/windows/chrome/theme.h"
#include "orvane/windows/chrome/toolbars.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows::chrome {

// ---- the frame ------------------------------------------------------------------

struct NativePanelTab {
    std::string id;
    std::string title;
    bool active = false;
    friend bool operator==(const NativePanelTab&, const NativePanelTab&) = default;
};

// What the window host keeps of a native panel, as far as the chrome reads it.
struct NativePanelState {
    bool maximized = false;
    std::string title;
    std::vector<NativePanelTab> tabs;
    friend bool operator==(const NativePanelState&, const NativePanelState&) = default;
};

struct ChromePanel {
    std::string id;
    std::string webtag_key{};
    std::string title{};  // may be empty
    std::optional<NativePanelState> native{};
    Rect rect{};
    std::optional<Rect> header{};    // the header strip
    std::optional<Rect> backdrop{};  // filled with window_background before the panels
    bool maximized = false;          // the panel fills the window
    friend bool operator==(const ChromePanel&, const ChromePanel&) = default;
};

struct ChromeFrame {
    std::optional<std::vector<ChromePanel>> panels;  // none without panel data
    Rect dock;                                       // where the restore chips go
    ::ostrel::winsys::Hwnd window = ::ostrel::winsys::Hwnd::Null;
    Rect client;
    SurfaceStateObject model;  // a ChromeModel (or the ShellWindowRecord it is read from); else no chrome
    std::optional<::ostrel::winsys::Point> hover;
    std::uint8_t caption_hover = kCaptionButtonNone;
    std::uint8_t caption_pressed = kCaptionButtonNone;
};

// The chrome model the object holds: a ChromeModel as stored, or read from a
// ShellWindowRecord; null for any other type.
std::shared_ptr<const ChromeModel> chrome_model_in(const SurfaceStateObject& object);

// Where the window of the caption_leading_reserve (the menu bar) starts in
// the caption strip of `client`: at the strip's start, or right of a left
// sidebar column narrower than the reserve (a collapsed rail keeps its toggle).
std::int32_t caption_leading_left(const Rect& client, const ChromeModel& model);

// The model without navigation bar and browser toolbar; without the sidebar
// too unless `keep_collapsed_sidebar` and the sidebar is collapsed.
ChromeModel model_without_bars(const ChromeModel& model, bool keep_collapsed_sidebar);
// The model the frame's operations read: a copy without bars and sidebar when
// a native panel is maximized, without bars (sidebar only when collapsed) when
// another panel is; else the model itself. Null without a chrome model.
std::shared_ptr<const ChromeModel> frame_model(const ChromeFrame& frame);

// ---- the chrome layout ----------------------------------------------------------

struct ChromeLayout {
    Rect caption;                 // the caption strip
    std::optional<Rect> nav_bar;  // the navigation bar of a mini-app page
    std::optional<Rect> sidebar;  // the side column, or the bottom tab bar
    bool bottom_bar = false;      // `sidebar` is the bottom tab bar
    std::optional<Rect> toolbar;  // the browser toolbar's rectangle (its band at the bottom)
    CompactToolbarRegions compact;
    Rect page;     // what the sidebar and toolbars leave, navigation bar included
    Rect content;  // the page without the navigation bar
    std::int32_t content_top = 0;
    std::int32_t content_bottom = 0;  // the bottom bar's top, else the page's bottom
    std::int32_t floating_x = 0;      // footer buttons without a side column
};

// Whether the browser toolbar is drawn: full chrome, a browser window and a
// visible toolbar state.
bool browser_toolbar_applies(const ChromeModel& model);
// Whether the sidebar is shown: enabled, a positive extent and something to show.
bool sidebar_shown(const SidebarModel& model);

// The chrome layout of `r` under `model`.
ChromeLayout chrome_layout(const Rect& r, const ChromeModel& model);
// The layout of the frame's client under `model` (the frame's model): with a
// panel list, a maximized panel leaves no navigation bar (and no bottom bar);
// otherwise the navigation bar is split off the dock.
ChromeLayout frame_chrome_layout(const ChromeFrame& frame, const ChromeModel& model);

// What the sidebar's hit, hover and wheel questions need of the layout.
SidebarInput sidebar_input(const ChromeLayout& layout, const ChromeModel& model);

// The restore chips of the collapsed panels (the host contract's panel edges)
// at the dock: left panels (edge 0) in the 4-pixel strip left of the dock,
// the others right of it, 48 high from 8 below the dock's top, 8 apart.
std::vector<RestoreChip> dock_chips(const Rect& dock);

// ---- painting -------------------------------------------------------------------

// Cards and the navigation bar are elevated (shadowed, rounded) when the
// window draws its own caption buttons and has no top band.
bool frame_elevated(const ChromeModel& model);

// The eight-layer shadow of an elevated card around `rect`: only what an
// opaque card over `rect` (corners rounded by at most 10) leaves uncovered.
void paint_card_shadow(::ostrel::winsys::Canvas& canvas, const Rect& rect);
// A panel card: elevated, an eight-layer shadow around `rect` and a rounded
// card in `surface_background`; else a plain fill.
void paint_panel_card(::ostrel::winsys::Canvas& canvas, const Rect& rect, bool elevated, const ChromePalette& palette);

// The panels' own painting, run by paint_chrome_frame at its places in the
// order; an empty member is skipped.
struct PanelPainters {
    // Panel cards, headers, tab bars and native panels that are not maximized;
    // right after the dock's card and restore chips.
    std::function<void(::ostrel::winsys::Canvas&, const ChromeFrame&, const ChromeModel&, const ChromePalette&)>
        panels;
    // One native panel whose native state is maximized; after the footer
    // actions, before the caption buttons.
    std::function<void(::ostrel::winsys::Canvas&, const ChromeFrame&, const ChromePanel&, const ChromePalette&)>
        native_panel;
};

// Everything of the window's chrome but web content, in this order:
// background, top band, the dock's card, restore chips and panels (or the
// content card), caption strip, navigation bar, sidebar, compact toolbar,
// the address rect registry entry, browser toolbar, footer actions,
// maximized native panels, caption buttons. Without a chrome model only the
// background.
void paint_chrome_frame(::ostrel::winsys::Canvas& canvas, const ChromeFrame& frame, const ChromePalette& palette,
                        const PanelPainters& panels = {});

// ---- per-window and process-wide state the painting keeps or reads --------------

// Where the window host places a window's address editor; set or removed on
// every paint, as a record of the window's HostWindow.
std::optional<Rect> address_rect(::ostrel::winsys::Hwnd window);
void set_address_rect(::ostrel::winsys::Hwnd window, std::optional<Rect> rect);

// Set by the window host while something is dragged over a sidebar: the
// sidebar then shows an outline.
void set_sidebar_drag_over(bool over);
// Sets the flag and gives its previous value (one atomic exchange).
bool exchange_sidebar_drag_over(bool over);
bool sidebar_drag_over();

}  // namespace orvane::windows::chrome
