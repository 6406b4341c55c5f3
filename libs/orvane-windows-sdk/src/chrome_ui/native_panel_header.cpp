/*
 * Turns a pane rectangle and its tab model into strip geometry, and a client point into the chrome
 * hit that belongs there. Hit testing lays the strip out afresh on each call and keeps no state,
 * so it matches what was painted only if pane, model and DPI scope are the same. A point is tried
 * against the header first, and what the header leaves goes to the pane as a whole.
 */
#include "chrome_ui/native_panel_header.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/windows/chrome/events.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

using ostrel::winsys::Rect;
using chrome::scale_by_dpi;

// tab_id is left out, not sent as zero, when the event concerns the whole panel.
ChromeEvent panel_event(std::string_view name, const std::string& panel_id, std::optional<std::uint64_t> tab_id) {
    nlohmann::ordered_json payload{{"panel_id", panel_id}};
    if (tab_id) payload["tab_id"] = *tab_id;
    return chrome_event_with_payload(chrome::chrome_event_new(std::string(name)), std::move(payload));
}

Click click(ChromeEvent event) { return Click{std::move(event)}; }

}  // namespace

TabStripLayout layout_tab_strip(const Rect& pane, const NativePanelModel& model) {
    const std::int32_t left = pane.left, top = pane.top;
    const std::int32_t right = std::max(pane.right, pane.left);
    const std::int32_t px8 = scale_by_dpi(8), px4 = scale_by_dpi(4), s = scale_by_dpi(22);

    TabStripLayout out;
    out.strip = {left, top, right, std::max(top, std::min(pane.bottom, top + scale_by_dpi(34)))};
    const std::int32_t y0 = top + std::max(out.strip.height() - s, 0) / 2;

    std::int32_t end = right - px8;
    // The button appears only if it fits right of the pane's left edge. At 96 DPI a pane from 0 to
    // 400 puts it at 370 to 392, and the tabs must end at 366.
    if (model.maximize && left < right - px8 - s) {
        out.maximize = Rect{right - px8 - s, y0, right - px8, y0 + s};
        end = out.maximize->left - px4;
    }
    std::int32_t x = left + px8;

    if (const auto n = std::int32_t(model.tabs.size()); n > 0) {
        // Reserves the gaps between tabs, one more gap and the new-tab button. With x 8, end 366
        // and three tabs: (358 - 8 - 4 - 22) / 3 = 108 each, and the new-tab button then takes
        // exactly 344 to 366.
        const std::int32_t room = std::max(end - x - (n - 1) * px4 - px4 - s, 0) / n;
        const std::int32_t width = std::min(std::max(room, 24), std::max(scale_by_dpi(190), 24));
        const std::int32_t tab_top = top + scale_by_dpi(5);
        const std::int32_t close_width = scale_by_dpi(20), label_inset = scale_by_dpi(14);
        for (const auto& tab : model.tabs) {
            TabStripTab t;
            t.tab_id = tab.tab_id;
            t.active = tab.active;
            // Tabs held at the minimum width can outrun the strip: they are cut at end, and later
            // ones shrink to zero width but stay in the list, so positions still match the model.
            t.rect = {x, tab_top, std::max(x, std::min(x + width, end)), std::max(tab_top, out.strip.bottom)};
            if (t.rect.width() >= 3 * close_width)
                t.close = Rect{t.rect.right - close_width, t.rect.top, t.rect.right, t.rect.bottom};
            const std::int32_t label_right = t.close ? t.close->left : t.rect.right - 6;
            t.label = {x + label_inset, t.rect.top, std::max(label_right, x + label_inset), t.rect.bottom};
            x = t.rect.right + px4;
            out.tabs.push_back(std::move(t));
        }
    }
    if (end >= x + s) out.new_tab = Rect{x, y0, x + s, y0 + s};
    return out;
}

std::optional<ChromeHit> native_panel_header_hit(const PaneEntry& pane, std::int32_t x, std::int32_t y) {
    if (!pane.native_panel) return std::nullopt;
    const auto layout = layout_tab_strip(pane.rect, *pane.native_panel);
    const ostrel::winsys::Point p{x, y};
    if (!layout.strip.contains(p)) return std::nullopt;
    const std::string& id = pane.surface_id;
    if (layout.maximize && layout.maximize->contains(p))
        return click(panel_event("native-panel.maximize", id, std::nullopt));
    if (layout.new_tab && layout.new_tab->contains(p))
        return click(panel_event("native-panel.new-tab", id, std::nullopt));
    for (const auto& tab : layout.tabs) {
        // The close box lies inside the tab's rectangle, so it must be tested first.
        if (tab.close && tab.close->contains(p)) return click(panel_event("native-panel.tab.close", id, tab.tab_id));
        if (!tab.rect.contains(p)) continue;
        ChromeEvent event = panel_event("native-panel.tab.click", id, tab.tab_id);
        event.text = id;
        if (tab.active) {
            ChromeEvent rename = panel_event("native-panel.tab.rename", id, tab.tab_id);
            rename.text = id;
            event.next = std::make_shared<const ChromeEvent>(std::move(rename));
        }
        return click(std::move(event));
    }
    // Gaps and the empty part of the strip give no header hit; native_panel_hit then answers with
    // the pane itself.
    return std::nullopt;
}

std::optional<ChromeHit> native_panel_hit(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    if (!snapshot.panes) return std::nullopt;
    for (const auto& pane : *snapshot.panes) {
        if (!pane.native_panel || !pane.native_panel->strip || !pane.rect.contains({x, y})) continue;
        if (auto header = native_panel_header_hit(pane, x, y)) return header;
        NativePane hit{pane.surface_id, panel_event("native-panel.right-click", pane.surface_id, std::nullopt),
                       panel_event("native-panel.pane-focus", pane.surface_id, std::nullopt)};
        hit.right_click->at_pointer = true;
        hit.press->at_pointer = true;
        return hit;
    }
    return std::nullopt;
}

}  // namespace orvane::windows
