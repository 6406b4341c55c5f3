/*
 * Flattens a shell window record into a chrome model and works out from that model where a
 * window's regions lie. The layout goes from the outside in: header, tab bar, toolbar strip,
 * frame, panel controls, notice and content, with later steps using the edges that earlier ones
 * left over. Nothing is kept between calls, but the result depends on the DPI in force when the
 * layout runs.
 */
#include "orvane/windows/chrome/window_layout.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "orvane/base/text.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

bool tab_bar_shows_something(const ChromeTabBar& t) {
    return !base::is_blank(t.title) || !t.items.empty() || !t.items_b.empty() || !t.items_c.empty() ||
           t.flag || t.count > 0;
}

Rect with_right_at_least_left(Rect r) {
    r.right = std::max(r.right, r.left);
    return r;
}

}  // namespace

ChromeModel chrome_model_of(const ShellWindowRecord& record) {
    ChromeModel m;
    // The cap comes before the narrowing, so a height of 3000000000 becomes 2147483647 instead of
    // turning negative. A page bar that isn't shown adds no header height, yet nav_bar is still
    // filled from it further down.
    if (record.page_bar && record.page_bar->shown)
        m.header_height = static_cast<std::int32_t>(std::min<std::uint32_t>(record.page_bar->height, INT32_MAX));
    if (record.browser_bar && record.browser_bar->toolbar_shown != 0) {
        m.header_flag = true;
        m.toolbar_flag = true;
        m.panel = ChromePanelState{true, record.browser_bar->compact_group, record.browser_bar->web};
    }
    if (record.chrome) {
        const auto& s = *record.chrome;
        ChromeTabBar t;
        t.visible = s.enabled && !s.peek_on_toggle;  // a hidden sidebar only peeks over the content
        t.height = s.extent;
        t.placement = s.edge;
        t.overlays_content = s.immersive;
        t.compact_a = s.collapsed;
        t.compact_b = s.auto_collapsed;
        t.title = s.title;
        for (const auto& row : s.rows) t.items.push_back(row.key);
        for (const auto& entry : s.tab_entries) t.items_b.push_back(entry.text);
        for (const auto& action : s.header_actions) t.items_c.push_back(action.id);
        t.flag = s.show_add;
        t.selected_index = s.selected_tab_index;
        t.second_index = s.tab_more_index;
        m.tab_bar = std::move(t);
    }
    m.footer_actions = record.footer_actions;
    if (record.page_bar) {
        const auto& b = *record.page_bar;
        m.nav_bar = NavBarState{b.title, b.background, b.foreground,
                                static_cast<std::int32_t>(std::min<std::uint32_t>(b.height, INT32_MAX)),
                                b.shown, b.back, b.home, b.refresh};
    }
    if (record.browser_bar) {
        const auto& b = *record.browser_bar;
        m.browser_toolbar = BrowserToolbarState{b.address, b.sibling_tabs, b.toolbar_shown != 0, b.close_shown != 0,
                                                b.compact_group, b.can_go_back, b.can_go_forward, b.bookmarked,
                                                b.pinned};
        m.browser_mode = 1;
    }
    m.sidebar = record.chrome;
    return m;
}

bool operator==(const ChromeModel& a, const ChromeModel& b) {
    // std::tie holds references, so nothing is copied. A field added to ChromeModel has to be
    // listed here too, or two models differing only in it compare equal.
    const auto scalars = [](const ChromeModel& m) {
        return std::tie(m.header_height, m.header_flag, m.toolbar_flag, m.panel, m.tab_bar, m.notice, m.nav_bar,
                        m.browser_toolbar, m.top_inset, m.browser_mode, m.full_chrome);
    };
    if (scalars(a) != scalars(b) || !footer_actions_equal(a.footer_actions, b.footer_actions)) return false;
    if (a.sidebar.has_value() != b.sidebar.has_value()) return false;
    return !a.sidebar || sidebars_equal(*a.sidebar, *b.sidebar);
}

std::shared_ptr<const ChromeModel> chrome_model_of(const SurfaceStateObject* sink) {
    const auto record = sink ? sink->as<ShellWindowRecord>() : nullptr;
    return record ? std::make_shared<const ChromeModel>(chrome_model_of(*record)) : nullptr;
}

std::shared_ptr<const ChromeModel> chrome_model_for(std::string_view key) {
    // sink has to outlive the call, as the overload reads through a raw pointer; the model
    // returned is a separate object.
    const auto sink = lookup_surface_state_object(key);
    return chrome_model_of(sink ? &*sink : nullptr);
}

// Element 1 is the bottom edge, which compute_chrome_frame reads back as the frame's bottom, so
// the order of the four values matters. The two flags have no effect.
PanelControls panel_control_layout(const Rect& frame, bool, bool) {
    return {frame.left, frame.bottom, frame.right, frame.top};
}

FrameRegions compute_chrome_frame(const Rect& r, const ChromeModel& m) {
    const auto P = scale_by_dpi;
    FrameRegions out;
    // A y coordinate, not a height: the edge where the header ends.
    const std::int32_t top_h = r.top + std::max(m.header_height, 0);
    const bool has_header = m.header_height > 0 || m.header_flag;

    std::int32_t content_left = r.left, content_right = r.right, content_bottom = r.bottom;
    bool side_tab_bar = false;
    if (m.tab_bar && m.tab_bar->visible && m.tab_bar->height > 0 && tab_bar_shows_something(*m.tab_bar)) {
        const auto& t = *m.tab_bar;
        const std::int32_t h = t.height;
        // A side bar takes its width from h, which isn't scaled here, unlike the constants. At 96
        // DPI an h of 120 gives 148 and 240 stays 240.
        const std::int32_t w = (t.compact_a || t.compact_b) ? P(44) : std::max(h, P(148));
        if (t.placement == 0) {
            // With a client from 0 to 800 and a header of 44, an h of 48 gives a bar from 752 to
            // 800, and an h of 790 is cut to start at 44.
            out.tab_bar = Rect{r.left, std::max(r.bottom - h, top_h), r.right, r.bottom};
            content_bottom = t.overlays_content ? r.bottom : out.tab_bar->top;
        } else if (t.placement == 1) {
            out.tab_bar = Rect{r.left, top_h, std::min(r.left + w, r.right), r.bottom};
            content_left = out.tab_bar->right;
            side_tab_bar = true;
        } else {
            out.tab_bar = Rect{std::max(r.right - w, r.left), top_h + (has_header ? 0 : P(32)), r.right, r.bottom};
            content_right = out.tab_bar->left;
            side_tab_bar = true;
        }
    }

    const bool panel_open = m.panel && m.panel->open;
    // Here the toolbar gets no height and the frame starts right under the header. Models read
    // from a record set the panel and both flags together, so an open panel rules this branch out
    // only in models built another way.
    if (has_header && !side_tab_bar && (!panel_open || (m.toolbar_flag && m.header_flag))) {
        out.frame = Rect{r.left, top_h, std::max(r.right, r.left), content_bottom};
        out.toolbar = Rect{r.left, top_h, std::max(r.right, r.left), top_h};
    } else {
        const std::int32_t tb = std::max(std::min(top_h + P(32), r.bottom), top_h);
        out.toolbar = Rect{content_left, top_h, std::max(content_right, content_left), tb};
        if (!has_header) {
            // The margin is left out at the top, where the strip already separates. At 96 DPI a
            // bare 1200 by 800 client gives a frame of (12, 32, 1188, 788).
            const std::int32_t left = content_left + P(12);
            out.frame = Rect{left, tb, std::max(content_right - P(12), left), std::max(content_bottom - P(12), tb)};
        } else {
            out.frame = Rect{content_left, tb, std::max(content_right, content_left), std::max(content_bottom, tb)};
        }
    }

    if (m.toolbar_flag && m.header_flag && panel_open) {
        out.panel_controls = panel_control_layout(out.frame, m.panel->flag_2, m.panel->flag_1);
        out.frame.bottom = std::max((*out.panel_controls)[1], out.frame.top);
    }

    out.content = out.frame;
    if (m.notice && m.notice->visible && m.notice->height > 0) {
        const auto& f = out.frame;
        // std::clamp needs its upper bound not below the lower one, and the first branch above can
        // leave a frame of negative height.
        const std::int32_t h = std::clamp(m.notice->height, 0, std::max(f.height(), 0));
        if (h != 0 && f.width() > 0) {
            out.notice = Rect{f.left, f.top, std::max(f.right, f.left), f.top + h};
            out.content = Rect{f.left, f.top + h, std::max(f.right, f.left), std::max(f.bottom, f.top + h)};
        }
    }
    // Taken last, once the panel controls have had their say on the frame; only the right edge is
    // corrected.
    out.frame_normalised = with_right_at_least_left(out.frame);
    return out;
}

std::shared_ptr<const PanelOps> installed_panel_ops() {
    return std::dynamic_pointer_cast<const PanelOps>(installed_chrome_panel_ops());
}

}  // namespace orvane::windows::chrome
