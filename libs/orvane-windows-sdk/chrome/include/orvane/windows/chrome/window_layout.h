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

#include <ostrel/winsys/types.h>

#include <orvane/windows/chrome.h>
#include <orvane/windows/contract_registries.h>

#include "orvane/windows/chrome/shell_window_record.h"
#include "orvane/windows/chrome/sidebar_model.h"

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
    friend bool operator==(const ChromeModel&, const ChromeModel&) = default;
};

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

struct ChromeFrame {
    std::optional<Rect> notice;
    std::optional<Rect> tab_bar;
    std::optional<PanelControls> panel_controls;
    Rect frame;             // the area left for surfaces
    Rect content;           // the frame below the notice band
    Rect frame_normalised;  // the frame with right ≥ left
    Rect toolbar;           // the band from the header inset down 32 logical pixels
    friend bool operator==(const ChromeFrame&, const ChromeFrame&) = default;
};

ChromeFrame compute_chrome_frame(const Rect& client, const ChromeModel& model);

// ---- the window layout -------------------------------------------------------

// One surface offered for the layout of a window.
struct LayoutSurfaceEntry {
    std::string id;
    std::string webtag;  // empty for a native surface
    std::uint32_t size_a = 0;
    std::uint32_t size_b = 0;
    std::uint8_t flag_c = 0;
    bool overlay = false;
    bool keeps_below_visible = false;
    std::uint8_t edge = 0;
    friend bool operator==(const LayoutSurfaceEntry&, const LayoutSurfaceEntry&) = default;
};

struct SurfacePlacement {
    std::string id;
    std::string webtag;
    Rect rect;
    std::optional<Rect> header;
    std::optional<Rect> secondary;
    std::uint8_t state = 0;
    friend bool operator==(const SurfacePlacement&, const SurfacePlacement&) = default;
};

struct WindowLayout {
    std::vector<SurfacePlacement> placements;
    Rect frame_rect;    // the primary surface with its frame
    Rect content_rect;  // the primary web view
    friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

// Logical width of a docked surface that asks for none.
inline constexpr std::int32_t kDefaultDockWidth = 360;
// Edge codes of docked surfaces.
inline constexpr std::uint8_t kEdgeLeft = 1;

// The chrome panel's operations the window host calls to lay a window out.
class PanelOps : public ChromePanelOps {
public:
    // The content rectangle of the sink's chrome model for `client`; `client`
    // unchanged when the sink holds none.
    virtual Rect adjust_rect(const Rect& client, const SurfaceStateObject* sink) const;
    // The layout of the entries in `client`: the primary surface fills the
    // content rectangle; docked surfaces take a strip at their edge (their
    // width, else 360 logical pixels, at most half the content), which an
    // overlay lays over the primary surface and any other surface takes from it.
    virtual std::optional<WindowLayout> build_items(const Rect& client, const SurfaceStateObject* sink,
                                                    const std::vector<LayoutSurfaceEntry>& entries) const;
};

// The installed operations as PanelOps; null when none are installed or they
// are of another kind.
std::shared_ptr<const PanelOps> installed_panel_ops();

}  // namespace orvane::windows::chrome
