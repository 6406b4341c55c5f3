// The operation table of PanelOps: what the window host asks of the chrome.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/panels.h"
#include "orvane/windows/chrome/sidebar_input.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/surface_layout.h"
#include "orvane/windows/chrome/theme.h"
#include "orvane/windows/chrome/window_layout.h"
#include "orvane/logic/builtin_text.h"

namespace orvane::windows::chrome {
namespace {

using ::ostrel::winsys::Canvas;

// Falls back to the whole client when the layout has no toolbar strip. browser_toolbar_applies
// must hold before the dereference, since m.browser_toolbar may be empty.
std::optional<BrowserToolbarLayout> browser_toolbar_of(const ChromeLayout& layout, const ChromeModel& m,
                                                       const Rect& client) {
    if (!browser_toolbar_applies(m)) return std::nullopt;
    return browser_toolbar_layout(layout.toolbar.value_or(client), *m.browser_toolbar);
}

bool shows_nav_bar(const ChromeLayout& layout, const ChromeModel& m) {
    return layout.nav_bar && m.nav_bar && !(m.browser_toolbar && m.browser_toolbar->visible);
}

// One start for the buttons in toolbar_hit and hover_rect, so that the button that answers a click
// is also the one highlighted.
std::int32_t nav_first_x(const Rect& bar) { return bar.left + 8; }

// Rules 3 and 4: the toolbars, the navigation bar and the dock's chips.
FrameHit toolbar_hit(const ChromeFrame& frame, const ChromeModel& m, const ChromeLayout& layout, std::int32_t x,
                     std::int32_t y) {
    FrameHit hit = compact_toolbar_hit(layout.compact, m.full_chrome, m.browser_toolbar,
                                       browser_toolbar_of(layout, m, frame.client), x, y);
    if (!is_miss(hit)) return hit;
    if (shows_nav_bar(layout, m)) {
        hit = navigation_bar_hit(*layout.nav_bar, nav_first_x(*layout.nav_bar), *m.nav_bar, x, y);
        if (!is_miss(hit)) return hit;
    }
    // Dock chips count only while the frame has panels; hover_rect keeps the same condition.
    if (frame.panels) return restore_chip_hit(dock_chips(frame.dock), x, y);
    return HitMiss{};
}

// The sidebar rows a callout may anchor to, when an expanded side column shows.
std::optional<SidebarAnchors> anchors_of(const ChromeModel& m, const ChromeLayout& layout) {
    if (!m.sidebar || !layout.sidebar || layout.bottom_bar) return std::nullopt;
    const auto& s = *m.sidebar;
    // A collapsed column or a bottom bar has no full rows to point at; the nullopt makes
    // paint_chrome remove the window's anchors.
    if (!s.enabled || s.collapsed || s.auto_collapsed || is_bottom_bar(s)) return std::nullopt;
    const Rect& bar = *layout.sidebar;
    const auto range = list_scroll_range(bar, s, m.footer_actions);
    SidebarAnchors anchors;
    // The main tab's row and the list rows are placed with the same scroll, so the anchors follow
    // the list as it moves. Pinned tiles get no anchor.
    if (!s.main_tab_id.empty()) anchors[s.main_tab_id] = group_row_rect(bar, s, range.scroll);
    if (const auto rows = layout_rows(bar, s, range.scroll, range.visible_bottom))
        for (const auto& placed : rows->rows)
            if (placed.row < s.rows.size() && !s.rows[placed.row].pinned) anchors[s.rows[placed.row].key] = placed.rect;
    return anchors;
}

void add_if(std::vector<Rect>& out, const std::optional<Rect>& r) {
    if (r) out.push_back(*r);
}

// The interactive rectangles of the panels' headers.
void panel_control_rects(std::vector<Rect>& out, const ChromePanel& p) {
    if (!has_tab_header(p)) return;
    const auto tabs = panel_tabs(p);
    out.push_back(panel_close_button_rect(p));
    // A header without tabs is the browser panel's, with three navigation buttons; its title pill
    // is not interactive and is left out.
    if (tabs.empty()) {
        for (const auto& b : nav_buttons_rects(p)) out.push_back(b.rect);
        return;
    }
    if (aside_shows_browser(p))
        for (const auto& b : aside_nav_buttons(p)) out.push_back(b.rect);
    add_if(out, panel_maximize_button_rect(p));
    const auto strip = layout_tab_strip(p, tabs);
    add_if(out, strip.overflow);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (!strip.slots[i]) continue;
        // The close and menu boxes lie inside the tab's slot, so they go in first: hover_rect
        // returns the first rectangle that holds the point. Passing hovered as true gives the
        // boxes a tab has under the pointer.
        const auto item = layout_tab_item(*strip.slots[i], tabs[i].active, tabs.size() == 1, true);
        add_if(out, item.close);
        add_if(out, item.menu);
        out.push_back(*strip.slots[i]);
    }
}

std::string builtin(logic::BuiltinTextKey key) { return chrome_builtin_text(std::to_underlying(key)); }

// What a toolbar button's event does, as its tooltip says; none for buttons
// that show what they are (the app menu, the address, the home page).
std::optional<std::string> toolbar_button_text(std::string_view event, const ChromeModel& m) {
    using K = logic::BuiltinTextKey;
    // May be empty: a missing toolbar reads as not bookmarked and not pinned, so the text then
    // offers to add or to pin.
    const auto& t = m.browser_toolbar;
    if (event == "sidebar.toggle")
        return builtin(m.sidebar && is_collapsed(*m.sidebar) ? K::ExpandSidebar : K::CollapseSidebar);
    if (event == "browser.nav.back" || event == "navigation.back") return builtin(K::Back);
    if (event == "browser.nav.forward") return builtin(K::Forward);
    if (event == "browser.nav.reload" || event == "navigation.refresh") return builtin(K::Refresh);
    if (event == "browser.bookmark.toggle") return builtin(t && t->bookmarked ? K::RemoveBookmark : K::AddBookmark);
    if (event == "browser.pin.toggle") return builtin(t && t->pinned ? K::Unpin : K::PinToSidebar);
    if (event == "browser.page-menu") return builtin(K::BrowserMore);
    if (event == "browser.close") return builtin(K::CloseTab);
    if (event == "browser.new-tab") return builtin(K::BrowserNewTab);
    if (event == "browser.tabs.cycle") return builtin(K::Tabs);
    return std::nullopt;
}

}  // namespace

// Without a chrome model in the state the chrome takes no room, and the rectangle comes back
// unchanged.
Rect PanelOps::adjust_content_rect(const Rect& rect, const SurfaceStateObject& model) const {
    const auto m = chrome_model_in(model);
    return m ? chrome_layout(rect, *m).content : rect;
}

std::optional<SurfaceLayout> PanelOps::layout_surfaces(const Rect& content, const SurfaceStateObject& model,
                                                       const std::vector<SurfacePlacement>& placements) const {
    const auto m = chrome_model_in(model);
    if (!m) return std::nullopt;
    return chrome::layout_surfaces(content, *m, placements);
}

void PanelOps::paint_chrome(Canvas& canvas, const ChromeFrame& frame) const {
    canvas.save();
    const auto m = frame_model(frame);
    // Each paint renews the window's anchors so that they match what is drawn. When none apply,
    // the old ones are removed rather than left pointing at rows that no longer show.
    std::optional<SidebarAnchors> anchors;
    if (m) anchors = anchors_of(*m, chrome_layout(frame.client, *m));
    if (anchors) set_sidebar_anchors(frame.window, std::move(*anchors));
    else remove_sidebar_anchors(frame.window);
    const auto palette = chrome_palette();
    const auto painters = panel_painters();
    const auto editor = inline_rename_editor(frame.window);
    if (!editor || !rect_intersection(*editor, frame.client)) {
        paint_chrome_frame(canvas, frame, palette, painters);
    } else {
        // The rename editor keeps its pixels: the chrome goes into the four bands around it.
        const Rect& c = frame.client;
        const Rect& e = *editor;
        // With a client of 0,0,800,600 and an editor of 100,200,180,224 the bands are 0,0,800,200
        // above, 0,224,800,600 below, 0,200,100,224 to the left and 180,200,800,224 to the right.
        // They do not overlap, so no pixel is painted by two bands.
        for (const Rect band : {Rect{c.left, c.top, c.right, e.top}, Rect{c.left, e.bottom, c.right, c.bottom},
                                Rect{c.left, e.top, e.left, e.bottom}, Rect{e.right, e.top, c.right, e.bottom}}) {
            if (!rect_intersection(band, c)) continue;
            // Each band needs its own save and restore: clips combine by intersection, so one left
            // in place would leave nothing of the next band.
            canvas.save();
            canvas.clip(::ostrel::winsys::RectF::from(band));
            paint_chrome_frame(canvas, frame, palette, painters);
            canvas.restore();
        }
    }
    canvas.restore();
}

// Repaints one native panel alone when the dirty area lies wholly within it; any other case, an
// empty area included, paints the whole chrome. The panel is redrawn in full, not just its dirty
// part.
void PanelOps::paint_chrome_region(Canvas& canvas, const ChromeFrame& frame, const Rect& dirty) const {
    if (frame.panels && !dirty.empty()) {
        for (const auto& p : *frame.panels) {
            if (!p.native) continue;
            const bool inside = dirty.left >= p.rect.left && dirty.top >= p.rect.top && dirty.right <= p.rect.right &&
                                dirty.bottom <= p.rect.bottom;
            if (!inside || !rect_intersection(dirty, p.rect)) continue;
            // paint_native_panel fills a card with rounded corners, so the square rectangle is
            // filled first; otherwise old pixels would remain outside the curves.
            fill_rect_solid(canvas, p.rect, chrome_palette().window_background);
            paint_native_panel(canvas, p);
            return;
        }
    }
    paint_chrome(canvas, frame);
}

// Asks the layers in a fixed order and returns the first answer that is not a miss: caption
// buttons, a maximized native panel, toolbars and chips, panel headers, the sidebar, other native
// panels, then the caption. With no model every point misses.
FrameHit PanelOps::hit_test(const ChromeFrame& frame, std::int32_t x, std::int32_t y) const {
    const auto model = frame_model(frame);
    if (!model) return HitMiss{};
    const ChromeModel& m = *model;
    if (!m.full_chrome)
        if (FrameHit hit = caption_button_hit(frame.client, x, y); !is_miss(hit)) return hit;
    // A maximized native panel answers before the toolbars and the sidebar, so whatever it covers
    // gets no clicks. Only the caption buttons come before it, and only without full chrome.
    if (frame.panels)
        for (const auto& p : *frame.panels)
            if (p.native && p.native->maximized && rect_contains_point(p.rect, x, y)) return native_panel_answer(p, x, y);
    const ChromeLayout layout = frame_chrome_layout(frame, m);
    if (FrameHit hit = toolbar_hit(frame, m, layout, x, y); !is_miss(hit)) return hit;
    if (frame.panels)
        if (FrameHit hit = panels_hit(*frame.panels, x, y); !is_miss(hit)) return hit;
    if (FrameHit hit = sidebar_click(sidebar_input(layout, m), x, y); !is_miss(hit)) return hit;
    if (frame.panels)
        for (const auto& p : *frame.panels)
            if (p.native && rect_contains_point(p.rect, x, y)) return native_panel_answer(p, x, y);
    // Asked last, so that a control placed inside the caption area keeps its clicks.
    if (rect_contains_point(layout.caption, x, y)) return HitCaption{};
    return HitMiss{};
}

std::optional<Rect> PanelOps::caption_button_rect(const ChromeFrame& frame, std::uint8_t kind) const {
    return chrome::caption_button_rect(frame.client, kind);
}

// Collects candidate rectangles in order and returns the first that holds the point, else what the
// sidebar offers. The order therefore decides wherever rectangles overlap.
std::optional<Rect> PanelOps::hover_rect(const ChromeFrame& frame, std::int32_t x, std::int32_t y) const {
    const auto model = frame_model(frame);
    std::vector<Rect> rects;
    // The caption buttons count without full chrome, as in hit_test, and also when there is no
    // model; they are then the only candidates.
    if (!model || !model->full_chrome)
        for (const auto& r : caption_button_rects(frame.client)) rects.push_back(r);
    if (model) {
        const ChromeModel& m = *model;
        const ChromeLayout layout = frame_chrome_layout(frame, m);
        const auto& c = layout.compact;
        for (const auto& r : {c.app_menu, c.sidebar_toggle, c.back, c.forward, c.reload, c.address, c.bookmark, c.pin,
                              c.page_menu, c.close})
            add_if(rects, r);
        if (const auto t = browser_toolbar_of(layout, m, frame.client)) {
            for (const auto& r : {t->reload_in_pill, t->reload, t->close, t->new_tab}) add_if(rects, r);
            rects.push_back(t->back);
            rects.push_back(t->forward);
            rects.push_back(t->tabs);
        }
        if (shows_nav_bar(layout, m))
            for (const auto& b : navigation_bar_buttons(*layout.nav_bar, nav_first_x(*layout.nav_bar), *m.nav_bar))
                rects.push_back(b.rect);
        if (frame.panels) {
            for (const auto& chip : dock_chips(frame.dock)) rects.push_back(chip.rect);
            // Walked from the back, as in panels_hit, so that of overlapping headers the later
            // panel's gives the rectangle.
            for (auto it = frame.panels->rbegin(); it != frame.panels->rend(); ++it) panel_control_rects(rects, *it);
        }
        for (const auto& r : rects)
            if (rect_contains_point(r, x, y)) return r;
        return hover_target_rect(sidebar_input(layout, m), x, y);
    }
    for (const auto& r : rects)
        if (rect_contains_point(r, x, y)) return r;
    return std::nullopt;
}

// Answers for toolbar buttons first, then for sidebar footer entries, then for pinned tiles. A
// toolbar hit ends the search even when it has no text, so nothing beneath it shows a tooltip.
std::optional<ChromeTooltipTarget> PanelOps::tooltip(const ChromeFrame& frame, std::int32_t x, std::int32_t y) const {
    const auto model = frame_model(frame);
    if (!model) return std::nullopt;
    const ChromeModel& m = *model;
    const ChromeLayout layout = frame_chrome_layout(frame, m);
    // The hit names the button; its rectangle is the one the hover shows.
    const FrameHit hit = toolbar_hit(frame, m, layout, x, y);
    if (const auto* button = std::get_if<HitEvent>(&hit)) {
        auto text = toolbar_button_text(button->event.name, m);
        const auto element = hover_rect(frame, x, y);
        if (!text || !element) return std::nullopt;
        return ChromeTooltipTarget{std::move(*text), *element};
    }
    if (!is_miss(hit)) return std::nullopt;
    const SidebarInput in = sidebar_input(layout, m);
    if (const auto footer = footer_tooltip(in, x, y)) return ChromeTooltipTarget{footer->text, footer->slot};
    // Tiles are looked for only in an enabled, expanded side column. The check also ensures the
    // sidebar rectangle and model that the two layout calls below dereference.
    if (!in.sidebar || !in.model || layout.bottom_bar || is_collapsed(*in.model) || !in.model->enabled)
        return std::nullopt;
    const auto range = list_scroll_range(*in.sidebar, *in.model, m.footer_actions);
    const auto rows = layout_rows(*in.sidebar, *in.model, range.scroll, range.visible_bottom);
    if (!rows) return std::nullopt;
    for (const auto& placed : rows->rows) {
        if (placed.row >= in.model->rows.size() || !rect_contains_point(placed.rect, x, y)) continue;
        const auto& row = in.model->rows[placed.row];
        // A tile shows only its icon; a row shows its title already.
        if (!row.pinned) return std::nullopt;
        // A tile without a title shows its key instead.
        return ChromeTooltipTarget{row.title.empty() ? row.key : row.title, placed.rect};
    }
    return std::nullopt;
}

// Turns a wheel step over the sidebar into an event with the list offset or the footer row that
// sidebar_wheel worked out. Nothing is scrolled here; any other answer gives nullopt, as does a
// model without a sidebar.
std::optional<ChromeEvent> PanelOps::wheel(const ChromeFrame& frame, std::int32_t x, std::int32_t y,
                                           std::int16_t step) const {
    const auto model = frame_model(frame);
    if (!model || !model->sidebar) return std::nullopt;
    const ChromeModel& m = *model;
    const auto answer = sidebar_wheel(sidebar_input(frame_chrome_layout(frame, m), m), x, y, step);
    if (const auto* scroll = std::get_if<SidebarListScroll>(&answer))
        return sidebar_scroll_event(m.sidebar->group_id, scroll->offset);
    if (const auto* row = std::get_if<SidebarFooterRow>(&answer))
        return sidebar_footer_scroll_event(m.sidebar->group_id, row->row);
    return std::nullopt;
}

}  // namespace orvane::windows::chrome
