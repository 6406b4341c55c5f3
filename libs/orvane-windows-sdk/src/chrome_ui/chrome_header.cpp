/*
 * Turns a window's chrome state into client rectangles for its header and side controls. A record
 * is first reduced to flags and one pixel width, and the layout works from those and two
 * rectangles alone, so a caller can also set flags that the record does not give. An empty slot
 * means the control is not shown.
 */
#include "chrome_ui/chrome_header.h"

#include <algorithm>

#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_model.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {

using chrome::scale_by_dpi;

HeaderControlState header_control_state(const chrome::ShellWindowRecord& record) {
    HeaderControlState s;
    // A bottom bar leaves the side at None, which makes the layout anchor the app menu to `b`
    // instead of `a`.
    if (record.chrome && !chrome::is_bottom_bar(*record.chrome)) {
        const auto& model = *record.chrome;
        s.sidebar = chrome::is_left_edge(model) ? HeaderControlState::Sidebar::Left : HeaderControlState::Sidebar::Right;
        s.sidebar_collapsed = chrome::is_collapsed(model);
        // Scaled here, once; header_controls adds it to an edge as it stands.
        s.sidebar_width = scale_by_dpi(chrome::sidebar_width(model));
    }
    if (record.browser_bar) {
        const auto& bar = *record.browser_bar;
        s.toolbar = bar.toolbar_shown != 0;
        s.page_menu = bar.page_menu_shown != 0;
        s.toolbar_icons = true;
        s.bookmark = bar.bookmark_shown;
        s.pin = bar.pin_shown != 0;
    }
    return s;
}

HeaderControls header_controls(const Rect& a, const Rect& b, const HeaderControlState& state) {
    HeaderControls out{};
    const std::int32_t button = scale_by_dpi(26);
    const std::int32_t gap = scale_by_dpi(2);
    const std::int32_t inset = scale_by_dpi(6);
    // Centred in `b`: a 40 px band and a 26 px button give an offset of 7. In a band lower than
    // the button the offset stays 0, so the button hangs over the bottom, not the top.
    const std::int32_t y0 = b.top + std::max(b.height() - button, 0) / 2;
    const auto square = [&](std::int32_t x) { return Rect{x, y0, x + button, y0 + button}; };
    const bool on_side = state.sidebar != HeaderControlState::Sidebar::None;

    if (!state.sidebar_collapsed) out[kAppMenu] = square(on_side ? a.left + inset : b.left + inset);

    if (on_side && !state.sidebar_collapsed) {
        const bool left = state.sidebar == HeaderControlState::Sidebar::Left;
        // The sidebar's right edge on either side. At 100 %, a left sidebar 240 wide from 0 puts
        // the toggle at 208 to 232.
        const std::int32_t edge = left ? a.left + state.sidebar_width : a.right;
        const std::int32_t band = b.top + (!left && state.right_sidebar_lowered ? scale_by_dpi(32) : 0);
        out[kSidebarToggle] = Rect{edge - scale_by_dpi(8) - scale_by_dpi(24), band + scale_by_dpi(4),
                                   edge - scale_by_dpi(8), band + scale_by_dpi(28)};
    }

    if (!state.toolbar) return out;
    std::int32_t x = b.left + inset;
    // Matters when the menu stands in the toolbar's band: a menu at 6 to 32 in a band from 0 moves
    // x from 6 to 34.
    if (out[kAppMenu] && !state.toolbar_caption_free) x = std::max(x, out[kAppMenu]->right + gap);

    std::int32_t limit;
    if (state.toolbar_caption_free) {
        if (state.extra_leading) {
            out[kExtraLeading] = square(x);
            x = out[kExtraLeading]->right + gap;
        }
        limit = b.right - inset;
    } else {
        // Room for the three caption buttons.
        limit = std::min(b.right - inset, a.right - inset - 3 * scale_by_dpi(46));
    }
    if (state.page_menu) limit -= button + scale_by_dpi(8);

    const std::int32_t start = x + 3 * button + 2 * gap + scale_by_dpi(8);
    // The 48 is not scaled. Below it the navigation buttons and the address bar are dropped
    // together, while the page menu keeps the place reserved for it.
    if (limit - start < 48) {
        if (state.page_menu) out[kPageMenu] = square(limit + scale_by_dpi(8));
        return out;
    }
    out[kNavBack] = square(x);
    out[kNavForward] = square(x + button + gap);
    out[kNavReload] = square(x + 2 * button + 2 * gap);
    // At 100 %, start 124 and limit 856 leave 732, which the cap cuts to 520; the bar ends at 644
    // and the page menu follows at 652.
    const std::int32_t end = std::max(start, std::min(limit, start + std::min(scale_by_dpi(520), limit - start)));
    const std::int32_t bar_height = std::min(scale_by_dpi(24), b.height());
    const std::int32_t bar_top = b.top + (b.height() - bar_height) / 2;
    const Rect bar{start, bar_top, end, bar_top + bar_height};
    out[kAddressBar] = bar;
    if (state.page_menu) out[kPageMenu] = square(end + scale_by_dpi(8));

    const std::int32_t icon = scale_by_dpi(20);
    if (state.toolbar_icons && (state.bookmark || state.pin) && bar.width() >= 3 * icon) {
        const std::int32_t icon_top = bar.top + (bar.height() - icon) / 2;
        const auto icon_ending = [&](std::int32_t right) { return Rect{right - icon, icon_top, right, icon_top + icon}; };
        // The pin takes the outer place and pushes the bookmark inward. At 100 %, a bar ending at
        // 644 has the pin at 619 to 639 and the bookmark at 597 to 617.
        const std::int32_t first_right = bar.right - scale_by_dpi(5);
        if (state.pin) {
            out[kPin] = icon_ending(first_right);
            if (state.bookmark) out[kBookmark] = icon_ending(out[kPin]->left - scale_by_dpi(2));
        } else {
            out[kBookmark] = icon_ending(first_right);
        }
    }
    return out;
}

std::vector<InteractiveRect> interactive_rects(const Rect& frame, const std::vector<SideControl>& items) {
    std::vector<InteractiveRect> out;
    const std::int32_t gap = scale_by_dpi(4);
    const std::int32_t width = scale_by_dpi(12);
    const std::int32_t cy = (frame.top + frame.bottom) / 2;
    // At most 28 px each way from the centre: at 100 %, a frame from 100 to 700 gives 372 to 428.
    // An inverted frame gives height 0.
    const std::int32_t half = std::min(std::max(frame.bottom - frame.top, 0) / 2, scale_by_dpi(28));
    for (const auto& item : items) {
        if (item.side == 0)
            out.push_back({item.key, {frame.left - gap - width, cy - half, frame.left - gap, cy + half}});
        else if (item.side == 1)
            out.push_back({item.key, {frame.right + gap, cy - half, frame.right + gap + width, cy + half}});
    }
    return out;
}

std::vector<InteractiveRect> interactive_rects(const Rect& frame) { return interactive_rects(frame, side_controls()); }

bool item_visible_and_contains(const Rect& item, const Rect& list, std::int32_t x, std::int32_t y) {
    return item.top >= list.top + scale_by_dpi(32) && item.bottom <= list.bottom && item.contains({x, y});
}

}  // namespace orvane::windows
