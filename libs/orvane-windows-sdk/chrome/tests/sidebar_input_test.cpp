// The sidebar's hit answers and wheel steps, probed at the centres of the
// elements the layout places.
#include "orvane/windows/chrome/sidebar_input.h"

#include <gtest/gtest.h>

#include <climits>
#include <iostream>

#include "at_dpi.h"
#include "frame_hit_text.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;
using test_support::hit_text;

// Builds sidebar models by hand, asks the layout functions where each element lies, and feeds
// points inside those rectangles to the click, hover, wheel and tooltip functions. Clicks are
// compared as text through hit_text, the rest as values. SidebarInput points at the model and the
// footer actions, so both must outlive it, and a later change to the model is seen by the next
// query. The tests run at 96 DPI, which the literal pixel numbers rely on.
Point middle(const Rect& r) { return {r.left + r.width() / 2, r.top + r.height() / 2}; }

// One row of a hit table: what names the probe in the output and in a failure, expected is the
// exact text hit_text must give for a click at that point.
struct HitProbe {
    std::string what;
    Point at;
    std::string expected;
};

// Uses EXPECT, so a wrong answer does not stop the remaining probes of the table.
void check(const SidebarInput& in, const std::vector<HitProbe>& probes) {
    for (const auto& p : probes) {
        const auto got = hit_text(sidebar_click(in, p.at.x, p.at.y));
        std::cout << p.what << " (" << p.at.x << ", " << p.at.y << ") -> " << got << "\n";
        EXPECT_EQ(got, p.expected) << p.what;
    }
}

SidebarRow tab_row(std::string key, bool pinned = false, bool closable = false) {
    SidebarRow r;
    r.key = std::move(key);
    r.pinned = pinned;
    r.closable = closable;
    return r;
}

// The shared starting point: a selected, closable group, two tab entries, one pinned, one closable
// and one plain row, and three header actions of which the last is disabled. Tests copy it and
// change single fields, so a new row or action here shifts the indexes they use.
SidebarModel expanded_model() {
    SidebarModel m;
    m.enabled = true;
    m.edge = 1;
    m.group_id = "g1";
    m.main_tab_id = "ovapp:main";
    m.group_selected = true;
    m.group_closable = true;
    m.show_add = true;
    // The fifth field is the index a click reports, independent of the position in the list: entry
    // 1 carries 3 and its probe expects "index":3.
    m.tab_entries = {SidebarTabEntry{"e0", "Home", "", std::nullopt, 0, false},
                     SidebarTabEntry{"e1", "Mine", "", std::nullopt, 3, false}};
    m.rows = {tab_row("pin:ovapp:a", true), tab_row("tab-1", false, true), tab_row("tab-2")};
    // The kind picks the command: this one answers sidebar.action, kind 0 answers
    // static-settings.click. The number before the disabled flag comes back as the generation.
    SidebarHeaderAction search{"search", "Search", "", 7, false, kShellSidebarActionKind};
    SidebarHeaderAction settings{"settings", "Settings", "", 8, false, 0};
    SidebarHeaderAction off{"off", "Off", "", 9, true, 0};
    m.header_actions = {search, settings, off};
    return m;
}

// Makes actions f0, f1 and so on, all of generation 4. The first has the sidebar kind, and the
// third is disabled, so a list of two has no disabled one.
std::vector<SidebarFooterAction> footer_actions(std::size_t n) {
    std::vector<SidebarFooterAction> out;
    for (std::size_t i = 0; i < n; ++i) {
        SidebarFooterAction a;
        a.id = "f" + std::to_string(i);
        a.label = a.id;
        a.generation = 4;
        a.kind = i == 0 ? kShellSidebarActionKind : 0;
        a.disabled = i == 2;
        out.push_back(a);
    }
    return out;
}

TEST(SidebarInput, ExpandedColumnHitTable) {
    AtDpi dpi(96);
    auto m = expanded_model();
    const auto actions = footer_actions(3);
    const Rect s{0, 0, 240, 800};
    m.footer_height = footer_band_height(s.width(), actions);  // as the shell runtime fills it
    SidebarInput in{s, &m, &actions, FooterArea{s, 0, 0, 800}};
    const auto ls = list_scroll_range(s, m, actions);
    const auto header = header_action_slots(s, m);
    ASSERT_EQ(header.size(), 3u);
    const auto slots = footer_slots(in.footer_area, &m, actions);
    ASSERT_EQ(slots.size(), 3u);
    // The rectangles are computed with the scroll and visible bottom of list_scroll_range, so that
    // the probes land where the hit test places the same elements.
    const Rect group = group_row_rect(s, m, ls.scroll);
    const auto rows = layout_rows(s, m, ls.scroll, ls.visible_bottom);
    // Guards the indexing below: a missing row ends the test here instead of reading past the
    // vector.
    ASSERT_TRUE(rows && rows->rows.size() == 3 && rows->add_visible);
    const Rect unpinned = rows->rows[1].rect;  // tab-1, closable
    const Rect plain = rows->rows[2].rect;     // tab-2
    // Button numbers depend on the row. On the group 0 is disclosure, 1 close and 2 more; on a
    // closable row 0 is close and 1 more; without a close button, more moves to 0. The right edge
    // is exclusive, so x = 240 misses a sidebar 240 wide.
    check(in, {
        {"header action (sidebar kind)", middle(header[0].rect), R"(sidebar.action {"generation":7,"action_id":"search","panel_id":"search"})"},
        {"header action (settings)", middle(header[1].rect), R"(static-settings.click {"generation":8,"action_id":"settings","panel_id":"settings"})"},
        {"disabled header action", middle(header[2].rect), "caption"},
        {"header strip", Point{4, 4}, "caption"},
        {"group more", middle(group_button_rect(group, 2)), R"(sidebar.auxiliary.context-menu {"tab_id":"ovapp:main"} at_pointer)"},
        {"group close", middle(group_button_rect(group, 1)), R"(browser.tab.close {"tab_id":"ovapp:main"})"},
        {"group disclosure", middle(group_button_rect(group, 0)), R"(sidebar.group.toggle {"group":"g1"})"},
        {"group row (selected)", Point{group.left + 4, middle(group).y}, R"(sidebar.group.toggle {"group":"g1"} | sidebar.auxiliary.context-menu {"tab_id":"ovapp:main"} at_pointer)"},
        {"tab entry 1", middle(tab_entry_rect(s, m, 1, ls.scroll)), R"(tabbar.click {"group":"g1","index":3})"},
        {"pinned tile", middle(rows->rows[0].rect), R"(browser.tab.click {"tab_id":"pin:ovapp:a"} | sidebar.auxiliary.context-menu {"tab_id":"pin:ovapp:a"} at_pointer)"},
        {"row close", middle(group_button_rect(unpinned, 0)), R"(browser.tab.close {"tab_id":"tab-1"})"},
        {"row more", middle(group_button_rect(unpinned, 1)), R"(sidebar.auxiliary.context-menu {"tab_id":"tab-1"} at_pointer)"},
        {"row body", Point{unpinned.left + 4, middle(unpinned).y}, R"(browser.tab.click {"tab_id":"tab-1"} | sidebar.auxiliary.context-menu {"tab_id":"tab-1"} at_pointer)"},
        {"row more (not closable)", middle(group_button_rect(plain, 0)), R"(sidebar.auxiliary.context-menu {"tab_id":"tab-2"} at_pointer)"},
        {"add row", middle(rows->add_rect), R"(main-workspace.add {})"},
        {"footer (sidebar kind)", middle(slots[0].rect), R"(sidebar-footer-action.click {"generation":4,"panel_id":"f0"})"},
        {"footer (settings)", middle(slots[1].rect), R"(static-settings.click {"generation":4,"panel_id":"f1"})"},
        {"disabled footer", middle(slots[2].rect), "inert"},
        {"right of the sidebar", Point{240, 400}, "miss"},
    });

    // An unselected group row selects the main workspace.
    auto unselected = m;
    unselected.group_selected = false;
    // Only the model pointer is swapped; the group rectangle from above is used again for the
    // probe.
    in.model = &unselected;
    check(in, {{"group row (unselected)", Point{group.left + 4, middle(group).y},
                R"(browser.tab.click {"tab_id":"ovapp:main"} | sidebar.auxiliary.context-menu {"tab_id":"ovapp:main"} at_pointer)"}});
}

TEST(SidebarInput, CollapsedColumnAndBottomBar) {
    AtDpi dpi(96);
    auto m = expanded_model();
    m.collapsed = true;
    m.rows = {tab_row("tab-1", false, true)};
    m.rows[0].selected = true;
    const std::vector<SidebarFooterAction> none;
    const Rect s{0, 0, 44, 800};
    SidebarInput in{s, &m, &none, FooterArea{s, 0, 0, 800}};
    const Rect tile = collapsed_slot_rect(s, row_slot(m, 0), 0);
    const Rect group = collapsed_slot_rect(s, group_slot(m), 0);
    // On a collapsed tile the centre belongs to the close badge, while the tile's top left corner
    // still selects the tab.
    check(in, {
        {"toggle", middle(toggle_rect(s)), "sidebar.toggle {}"},
        {"collapsed header beside the toggle", Point{1, 4}, "caption"},
        {"group badge", middle(group), R"(browser.tab.close {"tab_id":"ovapp:main"})"},
        {"group tile edge", Point{group.left, group.top}, R"(browser.tab.click {"tab_id":"ovapp:main"} | sidebar.auxiliary.context-menu {"tab_id":"ovapp:main"} at_pointer)"},
        {"row badge", middle(tile), R"(browser.tab.close {"tab_id":"tab-1"})"},
        {"add tile", middle(collapsed_slot_rect(s, add_slot(m), 0)), "main-workspace.add {}"},
        {"below everything", Point{22, 700}, "inert"},
    });
    // Seen through the pointer in the input, so the same toggle point now answers with a peek.
    m.peek_on_toggle = true;
    check(in, {{"toggle with peek", middle(toggle_rect(s)), "sidebar.peek {}"}});

    SidebarModel bar;
    bar.edge = 0;
    bar.group_id = "g";
    bar.tab_entries = {SidebarTabEntry{"a", "A", "", std::nullopt, 5, false},
                       SidebarTabEntry{"b", "B", "", std::nullopt, 6, false},
                       SidebarTabEntry{"c", "C", "", std::nullopt, 7, false}};
    // Entry 1 becomes the more cell and entry 2 gets no cell, leaving two cells on the bar.
    bar.tab_more_index = 1;
    // An odd width tests the split: 301 / 2 = 150, so cell 0 covers x 0 to 149 and the last cell
    // takes the spare pixel, 150 to 300.
    const Rect b{0, 740, 301, 800};
    SidebarInput bottom{b, &bar, &none, FooterArea{std::nullopt, 0, 0, 740}};
    check(bottom, {
        {"cell 0", Point{0, 760}, R"(tabbar.click {"group":"g","index":5})"},
        {"cell 0's last column", Point{149, 760}, R"(tabbar.click {"group":"g","index":5})"},
        {"more cell (entries after it are not shown)", Point{150, 760}, R"(tabbar.more.click {"group":"g"} at_pointer)"},
        {"last cell's last pixel", Point{300, 799}, R"(tabbar.more.click {"group":"g"} at_pointer)"},
        {"above the bar", Point{10, 739}, "miss"},
    });
}

TEST(SidebarInput, HoverTargetsAndRepaintRects) {
    AtDpi dpi(96);
    const auto m = expanded_model();
    const std::vector<SidebarFooterAction> none;
    const Rect s{0, 0, 240, 800};
    SidebarInput in{s, &m, &none, FooterArea{s, 0, 0, 800}};
    const auto ls = list_scroll_range(s, m, none);
    const Rect group = group_row_rect(s, m, ls.scroll);
    const auto rows = layout_rows(s, m, ls.scroll, ls.visible_bottom);
    ASSERT_TRUE(rows);
    const Rect row1 = rows->rows[1].rect;
    // This row is closable, so button 0 is its close button.
    const Rect close = group_button_rect(row1, 0);
    // Over a button the answer is still the whole row, extended one pixel to the right; over the
    // row's body, as in the next check, it is exactly the row.
    EXPECT_EQ(hover_target_rect(in, middle(close).x, middle(close).y),
              (Rect{row1.left, row1.top, row1.right + 1, row1.bottom}));  // row, button and box, one wider
    EXPECT_EQ(hover_target_rect(in, row1.left + 2, middle(row1).y), row1);
    EXPECT_EQ(hover_target_rect(in, group.left + 2, middle(group).y), group);
    EXPECT_EQ(hover_target_rect(in, middle(rows->add_rect).x, middle(rows->add_rect).y), rows->add_rect);
    EXPECT_EQ(hover_target_rect(in, 4, 4), std::nullopt);  // header strip, on no action
    EXPECT_EQ(hover_target_rect(in, 300, 100), std::nullopt);

    // Rectangles grow by 2 on each side before they are listed: 10, 10, 20, 20 becomes 8, 8, 22,
    // 22. The right edge at INT32_MAX stays there instead of overflowing. The reversed 5, 5, 1, 1
    // grows to 3, 3, 3, 3, which has no area and is dropped.
    std::vector<Rect> list;
    add_repaint_rect(list, Rect{10, 10, 20, 20});
    add_repaint_rect(list, Rect{10, 10, 20, 20});  // already listed
    add_repaint_rect(list, Rect{INT32_MAX - 1, 0, INT32_MAX, 5});
    add_repaint_rect(list, Rect{5, 5, 1, 1});  // still empty when grown
    EXPECT_EQ(list, (std::vector<Rect>{Rect{8, 8, 22, 22}, Rect{INT32_MAX - 3, -2, INT32_MAX, 7}}));
    EXPECT_EQ(rect_intersection(Rect{0, 0, 10, 10}, Rect{5, 5, 20, 20}), (Rect{5, 5, 10, 10}));
    // Right edges are exclusive, so rectangles that only touch at x = 10 share nothing.
    EXPECT_EQ(rect_intersection(Rect{0, 0, 10, 10}, Rect{10, 0, 20, 10}), std::nullopt);
}

TEST(SidebarInput, WheelScrollsTheListAndTheFooter) {
    AtDpi dpi(96);
    auto m = expanded_model();
    // Enough rows to overflow the column; the check on the maximum below makes sure a full step of
    // 40 fits without being cut short.
    for (int i = 0; i < 40; ++i) m.rows.push_back(tab_row("extra-" + std::to_string(i)));
    const auto few = footer_actions(2);
    const Rect s{0, 0, 240, 600};
    SidebarInput in{s, &m, &few, FooterArea{s, 0, 0, 600}};
    const auto ls = list_scroll_range(s, m, few);
    ASSERT_GT(ls.maximum, 40);
    const Point list{100, 100};
    // One notch down, -120, moves the list by 40. The result is the new position, not a distance,
    // and the model is left unchanged, so the next check still starts at 0.
    EXPECT_EQ(sidebar_wheel(in, list.x, list.y, -120), SidebarWheel{SidebarListScroll{40}});
    EXPECT_EQ(sidebar_wheel(in, list.x, list.y, 120), SidebarWheel{});  // already at the top
    EXPECT_EQ(sidebar_wheel(in, list.x, list.y, 0), SidebarWheel{});
    EXPECT_EQ(sidebar_wheel(in, 300, 100, -120), SidebarWheel{});  // outside
    m.list_scroll = 1'000'000;  // clamped to the maximum
    // The stored value is clamped before the step: going up starts from the maximum, not from
    // 1,000,000, and going down has nowhere to go and gives an empty result.
    EXPECT_EQ(sidebar_wheel(in, list.x, list.y, 120), SidebarWheel{SidebarListScroll{ls.maximum - 40}});
    EXPECT_EQ(sidebar_wheel(in, list.x, list.y, -120), SidebarWheel{});

    // Seven footer actions on a collapsed column: the first row moves within 0 .. 2.
    auto c = expanded_model();
    c.collapsed = true;
    const auto seven = footer_actions(7);
    const Rect cs{0, 0, 44, 600};
    SidebarInput cin{cs, &c, &seven, FooterArea{cs, 0, 0, 600}};
    const auto slots = footer_slots(cin.footer_area, &c, seven);
    ASSERT_FALSE(slots.empty());
    const Point f = middle(slots[0].rect);
    // Over the footer the wheel counts rows, one per notch, and leaves the list alone.
    EXPECT_EQ(sidebar_wheel(cin, f.x, f.y, -120), SidebarWheel{SidebarFooterRow{1}});
    EXPECT_EQ(sidebar_wheel(cin, f.x, f.y, 120), SidebarWheel{});
    c.footer_scroll = 9;  // read as 2
    EXPECT_EQ(sidebar_wheel(cin, f.x, f.y, -120), SidebarWheel{});
    // The step starts from the clamped 2, so one notch up gives 1, not 8.
    EXPECT_EQ(sidebar_wheel(cin, f.x, f.y, 120), SidebarWheel{SidebarFooterRow{1}});
}

TEST(SidebarInput, FooterTooltipsAndTheirBoxes) {
    AtDpi dpi(96);
    auto m = expanded_model();
    auto actions = footer_actions(2);
    actions[0].value = "On";            // label, separator, value
    actions[1].value = actions[1].label;  // a value equal to the label adds nothing
    const Rect s{0, 0, 240, 800};
    SidebarInput in{s, &m, &actions, FooterArea{s, 0, 0, 800}};
    const auto slots = footer_slots(in.footer_area, &m, actions);
    ASSERT_EQ(slots.size(), 2u);
    const auto first = footer_tooltip(in, middle(slots[0].rect).x, middle(slots[0].rect).y);
    ASSERT_TRUE(first);
    // The separator is looked up rather than written out, so the check follows the built-in text.
    EXPECT_EQ(first->text, "f0" + chrome_builtin_text(static_cast<std::uint8_t>(logic::BuiltinTextKey::LabelSeparator)) + "On");
    EXPECT_EQ(first->slot, slots[0].rect);
    EXPECT_EQ(footer_tooltip(in, middle(slots[1].rect).x, middle(slots[1].rect).y)->text, "f1");
    // This point lies above the footer, where no slot can supply a tooltip.
    EXPECT_FALSE(footer_tooltip(in, 100, 100));

    const Rect bounds{0, 0, 1200, 800};
    const Rect anchor{100, 100, 140, 132};
    const auto below = tooltip_below(anchor, "Settings", bounds);
    ASSERT_TRUE(below);
    // The box is the text plus 28, held between 72 and 480. The expected value measures the text
    // itself, so it does not depend on the installed font.
    const std::int32_t w = std::clamp(text_width("Settings") + 28, 72, 480);
    // Centred on the anchor, (100 + 140) / 2 = 120, with a gap of 6 below its bottom, 132 + 6 =
    // 138, and a height of 32.
    EXPECT_EQ(below->rect, (Rect{120 - w / 2, 138, 120 - w / 2 + w, 170}));
    // The same gap and height upwards: 100 - 6 - 32 = 62.
    EXPECT_EQ(tooltip_above(anchor, "Settings", bounds)->rect.top, 62);
    // Kept inside the bounds: never left of or above them.
    const auto corner = tooltip_above(Rect{0, 5, 20, 25}, "Settings", bounds);
    // Unclamped, the box would start at 10 - w / 2, at most -26, and its top would be 5 - 6 - 32 =
    // -33; both are moved to 0.
    EXPECT_EQ(corner->rect.left, 0);
    EXPECT_EQ(corner->rect.top, 0);
    // Centred on 1195, the 72 wide box would span 1159 to 1231 and start at 806. It is shifted
    // back to end at 1200 and 800, keeping its size even though it then covers the anchor.
    EXPECT_EQ(tooltip_below(Rect{1190, 790, 1200, 800}, "x", bounds)->rect, (Rect{1128, 768, 1200, 800}));
    // Narrow bounds still give the 72 minimum; a long text stops at 480.
    EXPECT_EQ(tooltip_below(anchor, "x", Rect{0, 0, 50, 800})->rect.width(), 72);
    EXPECT_EQ(tooltip_below(anchor, std::string(200, 'w'), bounds)->rect.width(), 480);
    // An empty text gives no box at all, not one of minimum width.
    EXPECT_FALSE(tooltip_below(anchor, "", bounds));
}

}  // namespace
}  // namespace orvane::windows::chrome
