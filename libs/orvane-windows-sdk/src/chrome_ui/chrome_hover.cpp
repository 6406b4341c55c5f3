/*
 * Finds the rectangle to highlight by computing the chrome's geometry again from a layout snapshot
 * and testing the point against it. The record is first swapped for a reduced copy when a pane is
 * in a special state. Header controls, side controls, and then panel headers and tab bars are
 * tried in that order, and the first match is returned. chrome_input.cpp stores the result and
 * invalidates it when the hover changes.
 */
#include "chrome_ui/chrome_hover.h"

#include "chrome_ui/chrome_header.h"
#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/panels.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"

namespace orvane::windows {

using chrome::scale_by_dpi;
using ostrel::winsys::Rect;

namespace {
// Unscaled width of an aside navigation button.
constexpr std::int32_t kAsideNavWidth = 44;
}  // namespace

std::optional<chrome::ShellWindowRecord> derived_chrome_state(const ChromeLayoutSnapshot& snapshot,
                                                              const chrome::ShellWindowRecord& state) {
    if (!snapshot.panes) return std::nullopt;
    bool special = false;
    for (const auto& pane : *snapshot.panes) special |= pane.state != 0;
    if (!special) return std::nullopt;
    // The snapshot's own record stays as it is. With browser_bar gone, header_control_state
    // reports no toolbar, so the toolbar's slots stay empty.
    chrome::ShellWindowRecord copy = state;
    copy.page_bar.reset();
    copy.browser_bar.reset();
    if (copy.chrome && chrome::is_bottom_bar(*copy.chrome)) copy.chrome.reset();
    return copy;
}

std::vector<KeyedRect> aside_nav_buttons(const Rect& header, bool back, bool home, bool refresh) {
    std::vector<KeyedRect> out;
    // The inset follows the DPI, the button width does not. A hidden button takes no room: refresh
    // alone stands at this x.
    std::int32_t x = header.left + scale_by_dpi(8);
    const auto add = [&](bool shown, const char* key) {
        if (!shown) return;
        out.push_back({key, {x, header.top, x + kAsideNavWidth, header.bottom}});
        x += kAsideNavWidth;
    };
    add(back, "aside-panel.nav.back");
    add(home, "aside-panel.nav.home");
    add(refresh, "aside-panel.nav.refresh");
    return out;
}

std::vector<Rect> layout_strip_tabs(const Rect& strip, const std::vector<std::string>& labels) {
    if (labels.empty() || strip.width() < scale_by_dpi(240)) return {};
    std::vector<Rect> tabs;
    std::int32_t x = strip.left + scale_by_dpi(4);
    const std::int32_t limit = strip.right - scale_by_dpi(4);
    for (const auto& label : labels) {
        // 8 px on each side of the text: at 100 %, a text of 50 makes a tab of 66, and the next
        // tab begins where this one ends.
        const std::int32_t right = x + chrome::text_width(label) + 2 * scale_by_dpi(8);
        if (right > limit) return {};  // all or nothing
        tabs.push_back({x, strip.top, right, strip.bottom - 1});
        x = right;
    }
    return tabs;
}

std::optional<Rect> chrome_hover_rect(const ChromeLayoutSnapshot& snapshot, std::int32_t x, std::int32_t y) {
    if (!snapshot.chrome_state) return std::nullopt;
    const auto record = snapshot.chrome_state->as<chrome::ShellWindowRecord>();
    if (!record) return std::nullopt;
    const auto derived = derived_chrome_state(snapshot, *record);
    const chrome::ShellWindowRecord& state = derived ? *derived : *record;
    const ostrel::winsys::Point p{x, y};

    // Header controls, in hover order; the address bar is never a target.
    const auto frame = chrome::compute_chrome_frame(snapshot.client, chrome::chrome_model_of(state));
    const Rect window_band = frame.toolbar;
    // The toolbar's rows over the full client width, since the app menu and the toggle can stand
    // in a sidebar beside the toolbar.
    const Rect header_band{snapshot.client.left, window_band.top, snapshot.client.right, window_band.bottom};
    const auto controls = header_controls(header_band, window_band, header_control_state(state));
    for (const std::size_t slot : {kAppMenu, kSidebarToggle, kNavBack, kNavForward, kNavReload, kExtraLeading,
                                   kBookmark, kPin, kPageMenu}) {
        if (controls[slot] && controls[slot]->contains(p)) return controls[slot];
    }

    if (snapshot.panes) {
        for (const auto& item : interactive_rects(snapshot.frame_rect))
            if (!item.key.empty() && item.rect.contains(p)) return item.rect;

        // A panel's mini-app page header and tab bar lie below its grip, as the chrome paints them.
        for (auto pane = snapshot.panes->rbegin(); pane != snapshot.panes->rend(); ++pane) {
            // Native panels are passed over. The others are walked from last to first, so where
            // two overlap the later placement wins.
            if (pane->native_panel) continue;
            chrome::ChromePanel panel;
            panel.id = pane->surface_id;
            panel.webtag_key = pane->webtag;
            panel.rect = pane->rect;
            panel.header = pane->header;
            if (const auto header = chrome::panel_page_header(panel); header && header->rect.contains(p)) {
                const auto& s = header->state;
                // A point in the header but on none of its buttons makes the whole header the hot
                // rectangle.
                for (const auto& button : aside_nav_buttons(header->rect, s.show_back, s.show_home, s.show_refresh))
                    if (button.rect.contains(p)) return button.rect;
                return header->rect;
            }
            if (const auto bar = chrome::panel_page_tabbar(panel); bar && bar->rect.contains(p)) {
                std::vector<std::string> labels;
                for (const auto& item : bar->items) labels.push_back(item.title);
                // When the labels do not fit there are no tabs, and the whole bar becomes the hot
                // rectangle.
                for (const auto& tab : layout_strip_tabs(bar->rect, labels))
                    if (tab.contains(p)) return tab;
                return bar->rect;
            }
        }
    }
    return std::nullopt;
}

}  // namespace orvane::windows
