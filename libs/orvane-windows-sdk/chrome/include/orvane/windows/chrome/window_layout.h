#pragma once
// Where the chrome puts things in a host window: the window's chrome model (what
// the frame reads of the ShellWindowRecord that the shell runtime registers as
// the surface sink of a window's owner key), the frame geometry computed from
// it, and the panel operations through which the window host asks for a
// window's layout.
//
// Rectangles are device pixels in client coordinates; logical lengths are
// scaled with scale_by_dpi at the calling thread's DPI scope.
//
// Threads: plain values and pure functions; the panel operations are field-less
// and may be called from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/types.h>

#include <orvane/windows/chrome.h>
#include <orvane/windows/contract_registries.h>

#include "orvane/windows/chrome/shell_window_record.h"
#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows::chrome {

using Rect = ::ostrel::winsys::Rect;

// ---- the chrome model --------------------------------------------------------

struct ChromePanelState {
    bool open = false;
    bool flag_1 = false;
    bool flag_2 = false;
    friend bool operator==(const ChromePanelState&, const ChromePanelState&) = default;
};

struct ChromeTabBar {
    bool visible = false;
    std::int32_t height = 0;
    std::uint8_t placement = 0;  // 0 bottom, 1 left, any other value right
    bool overlays_content = false;
    bool compact_a = false;
    bool compact_b = false;
    // What it shows.
    std::string title;
    std::vector<std::string> items;
    std::vector<std::string> items_b;
    std::vector<std::string> items_c;
    bool flag = false;
    std::uint32_t count = 0;
    // Per-item state: changing only these repaints single items.
    std::int32_t selected_index = -1;
    std::int32_t second_index = -1;
    friend bool operator==(const ChromeTabBar&, const ChromeTabBar&) = default;
};

struct ChromeNotice {
    bool visible = false;
    std::int32_t height = 0;
    friend bool operator==(const ChromeNotice&, const ChromeNotice&) = default;
};

// The shell runtime's per-window record (ShellWindowRecord) as far as the
// window host and the frame read it, by role: the shown page bar is the header
// inset; a shown browser toolbar is a header with the toolbar panel open; the
// sidebar (or bottom bar) is the tab bar. Derived on every read, never stored
// on its own.
struct ChromeModel {
    std::int32_t header_height = 0;
    bool header_flag = false;
    bool toolbar_flag = false;
    std::optional<ChromePanelState> panel;
    std::optional<ChromeTabBar> tab_bar;
    std::optional<ChromeNotice> notice;
    std::vector<SidebarFooterAction> footer_actions;
    // What the chrome's painting and hit testing read, besides the footer actions.
    std::optional<NavBarState> nav_bar;
    std::optional<BrowserToolbarState> browser_toolbar;
    std::optional<SidebarModel> sidebar;
    std::int32_t top_inset = 0;      // device pixels: a band at the top of the client area
    std::uint8_t browser_mode = 0;   // 1 for a browser window
    bool full_chrome = false;        // the caption buttons belong to the window host's overlay
};
// Content equality (sidebar rows by content, as rows_equal).
bool operator==(const ChromeModel& a, const ChromeModel& b);

ChromeModel chrome_model_of(const ShellWindowRecord& record);
// The chrome model of the record in `sink`; null without a sink or when it
// holds no ShellWindowRecord.
std::shared_ptr<const ChromeModel> chrome_model_of(const SurfaceStateObject* sink);
// The chrome model of the record registered for `key`, or null.
std::shared_ptr<const ChromeModel> chrome_model_for(std::string_view key);

// ---- the frame ---------------------------------------------------------------

// Four values of the toolbar controls' geometry; the second is the frame's
// bottom limit.
using PanelControls = std::array<std::int32_t, 4>;

// The toolbar controls laid out in `frame`. Least form until the toolbar
// controls exist: they take no room (left, bottom, right, top of the frame).
PanelControls panel_control_layout(const Rect& frame, bool flag_2, bool flag_1);

struct FrameRegions {
    std::optional<Rect> notice;
    std::optional<Rect> tab_bar;
    std::optional<PanelControls> panel_controls;
    Rect frame;             // the area left for surfaces
    Rect content;           // the frame below the notice band
    Rect frame_normalised;  // the frame with right ≥ left
    Rect toolbar;           // the band from the header inset down 32 logical pixels
    friend bool operator==(const FrameRegions&, const FrameRegions&) = default;
};

FrameRegions compute_chrome_frame(const Rect& client, const ChromeModel& model);

// ---- the window layout -------------------------------------------------------

// One surface as the window host places it (from a slot of layout_surfaces).
struct PlacedSurface {
    std::string id;
    std::string webtag;
    Rect rect;
    std::optional<Rect> header{};     // the drag grip at the top of a tabbed or browser panel
    std::optional<Rect> secondary{};  // the splitter by which a docked surface is resized
    std::uint8_t state = 0;           // 1: the surface covers the whole page area
    friend bool operator==(const PlacedSurface&, const PlacedSurface&) = default;
};

struct WindowLayout {
    std::vector<PlacedSurface> placements;
    Rect frame_rect;    // the primary surface with its frame
    Rect content_rect;  // the primary web view
    friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

struct ChromeFrame;
struct SurfacePlacement;
struct SurfaceLayout;

// What a chrome element says of itself under the pointer: the text of its
// tooltip and its rectangle (client pixels).
struct ChromeTooltipTarget {
    std::string text;
    Rect element;
    friend bool operator==(const ChromeTooltipTarget&, const ChromeTooltipTarget&) = default;
};

// The chrome panel's operations, in the order of the operation table. Every
// operation is a pure function of its arguments and the chrome's registries;
// a model that holds no chrome model means no chrome.
class PanelOps : public ChromePanelOps {
public:
    // What the chrome layout of `rect` leaves for content; `rect` without a model.
    virtual Rect adjust_content_rect(const Rect& rect, const SurfaceStateObject& model) const;
    // Where the window's surfaces go; none without a model.
    virtual std::optional<SurfaceLayout> layout_surfaces(const Rect& content, const SurfaceStateObject& model,
                                                         const std::vector<SurfacePlacement>& placements) const;
    // The whole chrome, with the palette of the current theme.
    virtual void paint_chrome(::ostrel::winsys::Canvas& canvas, const ChromeFrame& frame) const;
    // The window host's paint entry: a dirty rectangle inside one native panel
    // repaints that panel only, anything else the whole chrome.
    virtual void paint_chrome_region(::ostrel::winsys::Canvas& canvas, const ChromeFrame& frame,
                                     const Rect& dirty) const;
    virtual FrameHit hit_test(const ChromeFrame& frame, std::int32_t x, std::int32_t y) const;
    // The caption button of that kind at the top right of the client; none for another kind.
    virtual std::optional<Rect> caption_button_rect(const ChromeFrame& frame, std::uint8_t kind) const;
    // The interactive element under the point.
    virtual std::optional<Rect> hover_rect(const ChromeFrame& frame, std::int32_t x, std::int32_t y) const;
    // The tooltip of the element under the point: a toolbar button's action in
    // the display language, the title of a pinned tile of the expanded sidebar,
    // a footer action's label; none elsewhere (the collapsed column's entries
    // have popups of their own).
    virtual std::optional<ChromeTooltipTarget> tooltip(const ChromeFrame& frame, std::int32_t x, std::int32_t y) const;
    // A wheel step over the sidebar list or its footer actions.
    virtual std::optional<ChromeEvent> wheel(const ChromeFrame& frame, std::int32_t x, std::int32_t y,
                                             std::int16_t step) const;
};

// The installed operations as PanelOps; null when none are installed or they
// are of another kind.
std::shared_ptr<const PanelOps> installed_panel_ops();

}  // namespace orvane::windows::chrome
