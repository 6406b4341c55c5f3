/*
 * Maps a point over the sidebar to a click result, a hover rectangle, a wheel scroll or a footer
 * tooltip. Nothing is cached: each query recomputes the slot and row rectangles from the
 * SidebarInput it is given, so results follow the current model and scroll position. Clicks and
 * hovers walk the regions in a similar order, footer first, then header, then list, with small
 * buttons ahead of the row around them; a change to one walk usually needs the same change in the
 * other. The remaining helpers collect repaint rectangles and place tooltips within given bounds.
 */
#include "orvane/windows/chrome/sidebar_input.h"

#include <algorithm>
#include <climits>

#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/logic/builtin_text.h"

namespace orvane::windows::chrome {
namespace {

// The static empty vector gives the null case something to refer to, so callers can keep the
// returned reference without a dangling temporary.
const std::vector<SidebarFooterAction>& actions_of(const SidebarInput& in) {
    static const std::vector<SidebarFooterAction> none;
    return in.footer_actions ? *in.footer_actions : none;
}

template <typename Action>
const Action* first_with_id(const std::vector<Action>& actions, const std::string& id) {
    // With duplicate ids the earliest action wins. The pointer refers into the caller's vector and
    // becomes invalid if that vector is changed.
    const auto it = std::find_if(actions.begin(), actions.end(), [&](const Action& a) { return a.id == id; });
    return it == actions.end() ? nullptr : &*it;
}

FrameHit row_pair(std::string_view tab_id) {
    return HitEventWithMenu{tab_event("browser.tab.click", tab_id), tab_event("sidebar.auxiliary.context-menu", tab_id)};
}

bool in(const Rect& r, std::int32_t x, std::int32_t y) { return r.contains({x, y}); }

// A disabled action, or a slot whose id matches no action, counts as a miss rather than an inert
// hit, so sidebar_click goes on to test the regions beneath. The action's kind picks which event
// is built.
FrameHit footer_hit(const SidebarInput& input, std::int32_t x, std::int32_t y) {
    const auto& actions = actions_of(input);
    for (const auto& slot : footer_slots(input.footer_area, input.model, actions)) {
        const auto* a = first_with_id(actions, slot.id);
        if (!a || a->disabled || !in(slot.rect, x, y)) continue;
        return HitEvent{a->kind == kShellSidebarActionKind ? sidebar_footer_action_event(a->generation, a->id)
                                                           : static_settings_event(a->generation, a->id, std::nullopt)};
    }
    return HitMiss{};
}

FrameHit bottom_bar_hit(const Rect& bar, const SidebarModel& m, std::int32_t x, std::int32_t y) {
    const std::size_t count = tab_cell_count(m);
    for (std::size_t i = 0; i < count; ++i) {
        // Points between or outside the cells fall through to the inert result at the end, so the
        // bar absorbs them.
        if (!in(tab_cell_rect(bar, count, i), x, y)) continue;
        switch (tab_cell_kind(m, i)) {
            case TabCellKind::More: return HitEvent{tabbar_more_event(m.group_id)};
            case TabCellKind::Entry:
                // Entry cells must line up with tab_entries, because i indexes both. The event
                // carries the entry's stored index, which need not equal i.
                return HitEvent{tabbar_click_event(m.group_id, static_cast<std::int64_t>(m.tab_entries[i].index))};
            case TabCellKind::Skip: return HitInert{};
        }
    }
    return HitInert{};
}

FrameHit collapsed_list_hit(const Rect& s, const SidebarModel& m, std::int32_t scroll, std::int32_t x,
                            std::int32_t y) {
    const std::int32_t badge = scale_by_dpi(24);
    const Rect group = collapsed_slot_rect(s, group_slot(m), scroll);
    // The close badge sits in the middle of the tile, so it has to be tested first; the whole-tile
    // test below would otherwise swallow it. Only a selected, closable tile has this zone, so the
    // same spot on an unselected tile yields the ordinary row click.
    if (m.group_selected && m.group_closable && in(center_square(group, badge), x, y))
        return HitEvent{tab_event("browser.tab.close", m.main_tab_id)};
    if (in(group, x, y)) return row_pair(m.main_tab_id);
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
        const auto& row = m.rows[i];
        const Rect tile = collapsed_slot_rect(s, row_slot(m, i), scroll);
        if (row.selected && row.closable && in(center_square(tile, badge), x, y))
            return HitEvent{tab_event("browser.tab.close", row.key)};
        if (in(tile, x, y)) return row_pair(row.key);
    }
    if (m.show_add && in(collapsed_slot_rect(s, add_slot(m), scroll), x, y))
        return HitEvent{plain_event("main-workspace.add")};
    return HitInert{};
}

FrameHit expanded_list_hit(const Rect& s, const SidebarModel& m, const ListScroll& ls, std::int32_t x,
                           std::int32_t y) {
    const Rect group = group_row_rect(s, m, ls.scroll);
    const bool disclosure = !m.disclosure_hidden && !m.tab_entries.empty();
    // Button positions are handed out in the order disclosure, close, menu, and absent buttons
    // take no position. With all present they are 0, 1 and 2; with only close present, close is 0
    // and the menu is 1; with neither, the menu is 0. A value of -1 marks an absent button and
    // must be checked before its rectangle is requested.
    std::int32_t k = 0;
    const std::int32_t disclosure_k = disclosure ? k++ : -1;
    const std::int32_t close_k = m.group_closable ? k++ : -1;
    const std::int32_t more_k = k;
    if (in(group_button_rect(group, more_k), x, y))
        return HitEvent{tab_event("sidebar.auxiliary.context-menu", m.main_tab_id)};
    if (close_k >= 0 && in(group_button_rect(group, close_k), x, y))
        return HitEvent{tab_event("browser.tab.close", m.main_tab_id)};
    if (disclosure_k >= 0 && in(group_button_rect(group, disclosure_k), x, y))
        return HitEvent{sidebar_group_toggle_event(m.group_id)};
    // Reached only when no button took the point. If the group is already selected and has a
    // disclosure, clicking the row toggles it instead of clicking the main tab again; the menu
    // event is the same either way.
    if (in(group, x, y)) {
        auto menu = tab_event("sidebar.auxiliary.context-menu", m.main_tab_id);
        if (disclosure && m.group_selected) return HitEventWithMenu{sidebar_group_toggle_event(m.group_id), menu};
        return HitEventWithMenu{tab_event("browser.tab.click", m.main_tab_id), menu};
    }
    // Entries of a collapsed group are skipped so that their rectangles cannot claim points.
    if (!m.group_collapsed)
        for (std::size_t i = 0; i < m.tab_entries.size(); ++i)
            if (in(tab_entry_rect(s, m, i, ls.scroll), x, y))
                return HitEvent{tabbar_click_event(m.group_id, static_cast<std::int64_t>(m.tab_entries[i].index))};
    const auto rows = layout_rows(s, m, ls.scroll, ls.visible_bottom);
    if (!rows) return HitInert{};
    for (const auto& p : rows->rows) {
        if (!in(p.rect, x, y)) continue;
        // Guards the index into m.rows, since p.row comes from the computed layout.
        if (p.row >= m.rows.size()) return HitInert{};
        const auto& row = m.rows[p.row];
        // Pinned rows have no button zones, so their whole rectangle acts as the row. On other
        // rows close takes position 0 when present and pushes the menu to 1; without close the
        // menu is at 0.
        if (!row.pinned) {
            if (in(group_button_rect(p.rect, row.closable ? 1 : 0), x, y))
                return HitEvent{tab_event("sidebar.auxiliary.context-menu", row.key)};
            if (row.closable && in(group_button_rect(p.rect, 0), x, y))
                return HitEvent{tab_event("browser.tab.close", row.key)};
        }
        return row_pair(row.key);
    }
    if (rows->add_visible && in(rows->add_rect, x, y)) return HitEvent{plain_event("main-workspace.add")};
    return HitInert{};
}

}  // namespace

FrameHit sidebar_click(const SidebarInput& input, std::int32_t x, std::int32_t y) {
    // The footer is tested before the model and sidebar checks, because it has its own area and
    // can be hit even when the point lies outside the sidebar rectangle.
    if (auto hit = footer_hit(input, x, y); !is_miss(hit)) return hit;
    if (!input.model || !input.sidebar || !in(*input.sidebar, x, y)) return HitMiss{};
    const auto& m = *input.model;
    const Rect& s = *input.sidebar;
    if (is_bottom_bar(m)) return bottom_bar_hit(s, m, x, y);

    const auto ls = list_scroll_range(s, m, actions_of(input));
    const std::int32_t header_bottom = s.top + scale_by_dpi(32);
    // The range includes its top and excludes its bottom. With s.top at 100 and a scaled header of
    // 32, y 131 belongs to the header and y 132 to the list.
    const bool list_area = y >= header_bottom && y < ls.visible_bottom;
    const bool collapsed = is_collapsed(m);
    if (!collapsed) {
        // Header actions are tested before the caption result below, which would otherwise cover
        // them. A disabled one is passed over, so its spot behaves as whatever lies behind it. The
        // collapsed form has the toggle in place of these actions.
        for (const auto& slot : header_action_slots(s, m)) {
            const auto* a = first_with_id(m.header_actions, slot.id);
            if (!a || a->disabled || !in(slot.rect, x, y)) continue;
            return HitEvent{a->kind == kShellSidebarActionKind ? sidebar_action_event(a->generation, a->id)
                                                               : static_settings_event(a->generation, a->id, a->id)};
        }
    } else if (in(toggle_rect(s), x, y)) {
        return HitEvent{plain_event(m.peek_on_toggle ? "sidebar.peek" : "sidebar.toggle")};
    }
    // Taking the smaller bound matters when the sidebar is so short that visible_bottom lies above
    // the header's end: the caption then stops at visible_bottom, and points below it are inert.
    if (y < std::min(header_bottom, ls.visible_bottom)) return HitCaption{};
    if (!list_area) return HitInert{};
    return collapsed ? collapsed_list_hit(s, m, ls.scroll, x, y) : expanded_list_hit(s, m, ls, x, y);
}

namespace {

// The union of a row, the button's 20-px box and the button, one pixel wider on the right.
Rect row_with_button(const Rect& row, const Rect& button) {
    const std::int32_t side = scale_by_dpi(20);
    const Rect box{button.left, button.top, button.left + side, button.top + side};
    Rect u = row.unite(box).unite(button);
    u.right += 1;
    return u;
}

std::optional<Rect> expanded_hover(const Rect& s, const SidebarModel& m, const ListScroll& ls, std::int32_t x,
                                   std::int32_t y) {
    // Follows the test order of expanded_list_hit, so the highlighted area matches what a click
    // would reach.
    const Rect group = group_row_rect(s, m, ls.scroll);
    const bool disclosure = !m.disclosure_hidden && !m.tab_entries.empty();
    // Only the number of buttons matters here, as each gets the same highlight. A group with a
    // disclosure but no close has 2, at positions 0 and 1.
    const std::int32_t buttons = 1 + (disclosure ? 1 : 0) + (m.group_closable ? 1 : 0);
    for (std::int32_t k = 0; k < buttons; ++k)
        if (const Rect b = group_button_rect(group, k); in(b, x, y)) return row_with_button(group, b);
    if (in(group, x, y)) return group;
    if (!m.group_collapsed)
        for (std::size_t i = 0; i < m.tab_entries.size(); ++i)
            if (const Rect e = tab_entry_rect(s, m, i, ls.scroll); in(e, x, y)) return e;
    const auto rows = layout_rows(s, m, ls.scroll, ls.visible_bottom);
    if (!rows) return std::nullopt;
    for (const auto& p : rows->rows) {
        if (!in(p.rect, x, y)) continue;
        // The bounds test must come first, as it keeps the index into m.rows valid.
        if (p.row < m.rows.size() && !m.rows[p.row].pinned) {
            const std::int32_t count = m.rows[p.row].closable ? 2 : 1;
            for (std::int32_t k = 0; k < count; ++k)
                if (const Rect b = group_button_rect(p.rect, k); in(b, x, y)) return row_with_button(p.rect, b);
        }
        return p.rect;
    }
    if (rows->add_visible && in(rows->add_rect, x, y)) return rows->add_rect;
    return std::nullopt;
}

}  // namespace

// Returns the rectangle to highlight, or nothing. The disabled flag is not consulted, so a
// disabled footer or header action still yields its slot. A bottom bar gives no hover rectangle
// outside the footer slots.
std::optional<Rect> hover_target_rect(const SidebarInput& input, std::int32_t x, std::int32_t y) {
    for (const auto& slot : footer_slots(input.footer_area, input.model, actions_of(input)))
        if (in(slot.rect, x, y)) return slot.rect;
    if (!input.model || !input.sidebar || !in(*input.sidebar, x, y) || is_bottom_bar(*input.model))
        return std::nullopt;
    const auto& m = *input.model;
    const Rect& s = *input.sidebar;
    const auto ls = list_scroll_range(s, m, actions_of(input));
    const bool list_area = y >= s.top + scale_by_dpi(32) && y < ls.visible_bottom;
    if (is_collapsed(m)) {
        if (const Rect t = toggle_rect(s); in(t, x, y)) return t;
        if (!list_area) return std::nullopt;
        // The bound is inclusive because the group takes a slot in addition to the rows: 3 rows
        // mean slots 0 to 3.
        for (std::size_t slot = 0; slot <= m.rows.size(); ++slot)
            if (const Rect r = collapsed_slot_rect(s, slot, ls.scroll); in(r, x, y)) return r;
        if (const Rect add = collapsed_slot_rect(s, add_slot(m), ls.scroll); m.show_add && in(add, x, y)) return add;
        return std::nullopt;
    }
    for (const auto& slot : header_action_slots(s, m))
        if (in(slot.rect, x, y)) return slot.rect;
    if (!list_area) return std::nullopt;
    return expanded_hover(s, m, ls, x, y);
}

void add_repaint_rect(std::vector<Rect>& list, const Rect& rect) {
    // Adding in 64 bits and then clamping keeps coordinates near the int32 limits from
    // overflowing, which would be undefined behaviour.
    const auto grow = [](std::int32_t v, std::int32_t by) {
        const std::int64_t r = std::int64_t(v) + by;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(r, INT32_MIN, INT32_MAX));
    };
    const Rect g{grow(rect.left, -2), grow(rect.top, -2), grow(rect.right, 2), grow(rect.bottom, 2)};
    // Emptiness is judged after growing, so {5, 5, 5, 5} becomes {3, 3, 7, 7} and is kept. Only
    // exact duplicates are dropped; overlapping rectangles stay separate.
    if (g.empty() || std::find(list.begin(), list.end(), g) != list.end()) return;
    list.push_back(g);
}

std::optional<Rect> rect_intersection(const Rect& a, const Rect& b) {
    const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    // Disjoint inputs produce an inverted rectangle, for example left 30 and right 20, which is
    // reported as no intersection.
    if (r.empty()) return std::nullopt;
    return r;
}

// Returns a new scroll position only when it differs from the current one; nothing is stored here,
// so the caller must apply it. Only the sign of delta counts, so a larger delta still moves a
// single step.
SidebarWheel sidebar_wheel(const SidebarInput& input, std::int32_t x, std::int32_t y, std::int16_t delta) {
    if (delta == 0 || !input.sidebar || !input.model || is_bottom_bar(*input.model) || !in(*input.sidebar, x, y))
        return {};
    const auto& m = *input.model;
    const Rect& s = *input.sidebar;
    const auto& actions = actions_of(input);
    const std::size_t lines = is_collapsed(m) ? actions.size() : footer_lines(s.width(), actions).size();
    // Five lines is the threshold for scrolling: with 8 lines the last valid first line is 3, and
    // with 5 or fewer the footer does not scroll.
    const std::uint64_t last_first = lines > 5 ? lines - 5 : 0;
    if (lines > 5) {
        const auto slots = footer_slots(input.footer_area, &m, actions);
        if (std::any_of(slots.begin(), slots.end(), [&](const ActionSlot& a) { return in(a.rect, x, y); })) {
            // The stored position may be stale after lines disappear, so it is capped first. With
            // a stored 6 and a limit of 3, a positive delta gives 2.
            const std::uint64_t current = std::min<std::uint64_t>(last_first, m.footer_scroll);
            const std::uint64_t next = delta > 0 ? (current > 0 ? current - 1 : 0) : std::min(current + 1, last_first);
            if (next != current) return SidebarFooterRow{next};
            // At either end the wheel is absorbed, so a point over the footer does not start
            // scrolling the list.
            return {};
        }
    }
    const auto ls = list_scroll_range(s, m, actions);
    const bool list_area = y >= s.top + scale_by_dpi(32) && y < ls.visible_bottom;
    if (ls.maximum <= 0 || !list_area) return {};
    const std::int32_t step = scale_by_dpi(40);
    // Both ends are clamped. At 100 with a step of 40 and a maximum of 120, scrolling down gives
    // 120, and the next attempt changes nothing and returns an empty result.
    const std::int32_t next = delta < 0 ? std::min(ls.scroll + step, ls.maximum) : std::max(ls.scroll - step, 0);
    if (next != ls.scroll) return SidebarListScroll{next};
    return {};
}

// ---- footer tooltips -------------------------------------------------------------

std::optional<FooterTooltipTarget> footer_tooltip(const SidebarInput& input, std::int32_t x, std::int32_t y) {
    const auto& actions = actions_of(input);
    for (const auto& slot : footer_slots(input.footer_area, input.model, actions)) {
        if (!in(slot.rect, x, y)) continue;
        const auto* a = first_with_id(actions, slot.id);
        if (!a) return std::nullopt;
        std::string text = a->label;
        // The value is added only when it says something new: label "Theme" with value "Dark"
        // shows both around the separator, while a value equal to the label shows the label once.
        if (a->value && *a->value != a->label)
            text += chrome_builtin_text(static_cast<std::uint8_t>(logic::BuiltinTextKey::LabelSeparator)) + *a->value;
        return FooterTooltipTarget{std::move(text), slot.rect};
    }
    return std::nullopt;
}

namespace {

// Text width in the sidebar font, else 8 per ASCII character and 16 per other.
std::int32_t tooltip_text_width(std::string_view text) {
    if (const std::int32_t w = text_width(text); w > 0) return w;
    std::int64_t w = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        // Counting lead bytes counts code points in UTF-8: "aé" is three bytes but gives 8 + 16 =
        // 24.
        w += c < 0x80 ? 8 : 16;
    }
    // Capping at half the int32 range leaves the caller room to add padding without overflow.
    return static_cast<std::int32_t>(std::min<std::int64_t>(w, INT32_MAX / 2));
}

std::optional<SidebarTooltip> place_sidebar_tooltip(const Rect& anchor, std::string_view text, const Rect& bounds, bool above) {
    if (text.empty()) return std::nullopt;
    const auto P = scale_by_dpi;
    // The outer max keeps the upper limit from dropping below the lower one, which std::clamp
    // requires. At scale 1, bounds 60 wide give 60 - 12 = 48, raised to 72.
    const std::int32_t upper = std::max(P(72), std::min(bounds.width() - 2 * P(6), P(480)));
    const std::int32_t width = std::clamp(tooltip_text_width(text) + 2 * P(12) + P(4), P(72), upper);
    const std::int32_t height = P(32);
    std::int32_t left = anchor.left + (anchor.width() - width) / 2;
    // The left edge is applied last and therefore wins when the tooltip is wider than the bounds:
    // width 72 in bounds 0 to 60 gives left 0 and runs past the right.
    left = std::max(bounds.left, std::min(left, bounds.right - width));
    std::int32_t top = above ? anchor.top - height - P(6) : anchor.bottom + P(6);
    // Lack of room shifts the tooltip back inside the bounds rather than flipping it to the
    // anchor's other side. With the anchor top at 20, height 32 and gap 6, top would be -18 and
    // becomes 0 for bounds starting at 0.
    top = std::max(bounds.top, std::min(top, bounds.bottom - height));
    return SidebarTooltip{std::string(text), anchor, Rect{left, top, left + width, top + height}};
}

}  // namespace

std::optional<SidebarTooltip> tooltip_above(const Rect& anchor, std::string_view text, const Rect& bounds) {
    return place_sidebar_tooltip(anchor, text, bounds, true);
}

std::optional<SidebarTooltip> tooltip_below(const Rect& anchor, std::string_view text, const Rect& bounds) {
    return place_sidebar_tooltip(anchor, text, bounds, false);
}

}  // namespace orvane::windows::chrome
