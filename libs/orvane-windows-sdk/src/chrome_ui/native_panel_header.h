#pragma once
// The header strip of a native panel (a pane the host draws itself): its tabs,
// new-tab and maximise buttons, and the chrome hits and events that pointer
// actions on native panels produce. The chrome's hit test asks here first for
// every point; the painter and the hover use the same geometry.
//
// Lengths in px are logical pixels scaled with scale_by_dpi at the calling
// thread's DPI scope; results are client pixels.
//
// Threads: pure functions, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ostrel/winsys/types.h>

#include "chrome_ui/chrome_input.h"

namespace orvane::windows {

struct TabStripTab {
    std::uint64_t tab_id = 0;
    ostrel::winsys::Rect rect;
    ostrel::winsys::Rect label;
    std::optional<ostrel::winsys::Rect> close;
    bool active = false;
    friend bool operator==(const TabStripTab&, const TabStripTab&) = default;
};

struct TabStripLayout {
    ostrel::winsys::Rect strip;
    std::optional<ostrel::winsys::Rect> new_tab;
    std::optional<ostrel::winsys::Rect> maximize;
    std::vector<TabStripTab> tabs;
    friend bool operator==(const TabStripLayout&, const TabStripLayout&) = default;
};

TabStripLayout layout_tab_strip(const ostrel::winsys::Rect& pane, const NativePanelModel& model);

// The header element of a native pane under the point; none elsewhere.
std::optional<ChromeHit> native_panel_header_hit(const PaneEntry& pane, std::int32_t x, std::int32_t y);
// The first native pane with a tab strip holding the point decides: its
// header element, else the pane itself. None when no such pane holds it.
std::optional<ChromeHit> native_panel_hit(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y);

}  // namespace orvane::windows
