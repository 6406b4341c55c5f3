/*
 * Checks the sidebar's pure functions: which slot or cell each item of a SidebarModel gets, and
 * the exact pixel rectangles that follow from it. Each test fills in a model by hand, passes it
 * with a bounding rectangle to the layout functions and compares the result with worked numbers.
 * No window or canvas is involved. Apart from the last test the expected lengths are unscaled, so
 * they hold only while the thread runs at scale 1. The last test enters another DPI and has to
 * restore the earlier one for that reason.
 */
#include <orvane/windows/chrome/sidebar_layout.h>
#include <orvane/windows/chrome/sidebar_model.h>
#include <orvane/windows/chrome/support.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::windows::chrome {
namespace {

SidebarRow row(std::string key, bool pinned = false) {
    SidebarRow r;
    r.key = std::move(key);
    r.pinned = pinned;
    return r;
}

// An action without a value is laid out as a 30-wide icon button; one with a value is measured by
// its text, which is what the line-breaking test relies on.
SidebarFooterAction action(std::string id, std::optional<std::string> value = std::nullopt) {
    SidebarFooterAction a;
    a.id = std::move(id);
    a.value = std::move(value);
    return a;
}

// Drops the rectangles so that a test can check which actions were placed, and in what order, in
// one comparison.
std::vector<std::string> ids(const std::vector<ActionSlot>& slots) {
    std::vector<std::string> out;
    for (const auto& s : slots) out.push_back(s.id);
    return out;
}

TEST(SidebarModel, SlotsOfTheCollapsedColumn) {
    SidebarModel all_pinned;
    all_pinned.rows = {row("a", true), row("b", true), row("c", true)};
    // With three pinned rows in slots 0 to 2 the group takes slot 3, and the add button follows
    // everything at slot 4.
    EXPECT_EQ(pinned_count(all_pinned), 3u);
    EXPECT_EQ(group_slot(all_pinned), 3u);
    EXPECT_EQ(add_slot(all_pinned), 4u);

    SidebarModel mixed;
    mixed.rows = {row("p", true), row("u1"), row("u2"), row("u3")};
    mixed.rows_above_group = 1;
    // One pinned row plus one row above the group puts the group in slot 2. Rows up to there keep
    // their index as slot; those after it move down by one, so row 2 lands in slot 3.
    EXPECT_EQ(group_slot(mixed), 2u);
    EXPECT_EQ(row_slot(mixed, 0), 0u);
    EXPECT_EQ(row_slot(mixed, 1), 1u);
    EXPECT_EQ(row_slot(mixed, 2), 3u);  // after the group
    EXPECT_EQ(row_slot(mixed, 3), 4u);

    SidebarModel first_unpinned;
    first_unpinned.rows = {row("u"), row("p", true)};
    // Only the leading run of pinned rows counts, so a pinned row behind an unpinned one gives 0.
    EXPECT_EQ(pinned_count(first_unpinned), 0u);
    EXPECT_EQ(sidebar_title(first_unpinned), "OvApp");
}

TEST(SidebarModel, BottomBarCellsAndEdges) {
    SidebarModel m;
    m.edge = 0;
    m.tab_entries.resize(5);
    // An index inside the five entries cuts the bar there: cells 0 to 2 are entries and cell 3 is
    // the More cell, four in all. An index equal to the entry count means there is nothing to fold
    // away, so all five show and cell 5 is skipped.
    m.tab_more_index = 3;
    EXPECT_TRUE(tab_more(m));
    EXPECT_EQ(tab_cell_count(m), 4u);
    EXPECT_EQ(tab_cell_kind(m, 2), TabCellKind::Entry);
    EXPECT_EQ(tab_cell_kind(m, 3), TabCellKind::More);
    m.tab_more_index = 5;
    EXPECT_FALSE(tab_more(m));
    EXPECT_EQ(tab_cell_count(m), 5u);
    EXPECT_EQ(tab_cell_kind(m, 5), TabCellKind::Skip);
    // The More cell belongs to the bottom bar, edge 0. The same valid index has no effect on a
    // side edge.
    m.edge = 1;
    m.tab_more_index = 3;
    EXPECT_FALSE(tab_more(m));
    // Edge values outside the known ones must match neither position, instead of falling into one
    // of them by default.
    for (std::uint8_t edge : {2, 7, 255}) {
        m.edge = edge;
        EXPECT_FALSE(is_left_edge(m));
        EXPECT_FALSE(is_bottom_bar(m));
    }
}

TEST(SidebarModel, Equality) {
    auto a = row("k");
    auto b = row("k");
    // Two separate allocations with equal bytes, so comparing the pointers would wrongly report a
    // difference.
    a.image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
    b.image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
    EXPECT_TRUE(rows_equal(a, b));  // by content
    b.image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 3});
    EXPECT_FALSE(rows_equal(a, b));
    // Makes the rows equal again, so that the target set next is the only difference.
    b = a;
    b.target = SidebarRowTarget{"t", {}, 1};
    EXPECT_FALSE(rows_equal(a, b));
    EXPECT_FALSE(footer_actions_equal({action("x")}, {action("x", "v")}));
    EXPECT_TRUE(header_actions_equal({}, {}));
}

TEST(SidebarLayout, WidthAndPinColumns) {
    SidebarModel m;
    m.extent = 100;
    // A narrow extent is raised to the minimum of 148, a larger one is used as it is, and
    // collapsing overrides the extent with 44.
    EXPECT_EQ(sidebar_width(m), 148);
    m.extent = 260;
    EXPECT_EQ(sidebar_width(m), 260);
    m.auto_collapsed = true;
    EXPECT_EQ(sidebar_width(m), 44);
    // Each threshold is tested on both sides. They lie 41 apart (91, 132, 173), the pitch of a pin
    // cell: 36 wide plus a gap of 5. The count never drops below 1, even at width 0, and stops at
    // 4.
    const std::pair<std::int32_t, std::int32_t> columns[] = {{0, 1},   {90, 1},  {91, 2},  {131, 2},
                                                              {132, 3}, {172, 3}, {173, 4}, {1000, 4}};
    for (const auto& [width, count] : columns) EXPECT_EQ(pin_columns(width), count) << width;
    EXPECT_EQ(right_column_top_offset(0, false), 32);
    EXPECT_EQ(right_column_top_offset(0, true), 0);
}

TEST(SidebarLayout, ExpandedListTopToBottom) {
    const Rect sidebar{0, 0, 200, 600};
    SidebarModel m;
    m.rows = {row("p1", true), row("p2", true), row("u1"), row("u2")};
    m.rows_above_group = 1;
    m.tab_entries.resize(2);
    m.show_add = true;
    const auto layout = layout_rows(sidebar, m, 0, 600);
    ASSERT_TRUE(layout);
    // Pins: 4 columns at width 200, one grid row of 41 under the 32 header.
    ASSERT_EQ(layout->rows.size(), 4u);
    // Pins are 36 square at a pitch of 41, so the second starts at 6 + 41 = 47. The rows below
    // start at 32 + 41 = 73 and advance by 40, which is 36 high plus a gap of 4.
    EXPECT_EQ(layout->rows[0].rect, (Rect{6, 32, 42, 68}));
    EXPECT_EQ(layout->rows[1].rect, (Rect{47, 32, 83, 68}));
    EXPECT_EQ(layout->rows[2].rect, (Rect{8, 73, 192, 109}));  // above the group
    EXPECT_EQ(group_row_rect(sidebar, m, 0), (Rect{8, 113, 192, 149}));
    // The group ends at 149; one pixel and the first 28-high entry put the second at 149 + 1 + 28
    // = 178.
    EXPECT_EQ(tab_entry_rect(sidebar, m, 1, 0), (Rect{30, 178, 192, 206}));
    // After the group: 36 + entries (1 + 2 × 28) + 4.
    EXPECT_EQ(layout->rows[3].rect, (Rect{8, 210, 192, 246}));
    EXPECT_TRUE(layout->add_visible);
    EXPECT_EQ(layout->add_rect, (Rect{8, 250, 192, 286}));
    EXPECT_EQ(group_button_rect(layout->rows[3].rect, 1), (Rect{144, 218, 164, 238}));

    // Scrolled: the first unpinned row is under the header strip, the add row past the bottom.
    const auto scrolled = layout_rows(sidebar, m, 80, 160);
    ASSERT_TRUE(scrolled);
    std::vector<std::size_t> placed;
    for (const auto& p : scrolled->rows) placed.push_back(p.row);
    // With 80 scrolled away, row 2 spans -7 to 29 and is hidden by the 32-high header. Row 3 spans
    // 130 to 166: it crosses the visible bottom at 160 but still counts as placed. The add row
    // would start at 170.
    EXPECT_EQ(placed, (std::vector<std::size_t>{3}));
    EXPECT_FALSE(scrolled->add_visible);

    SidebarModel empty;
    // With no rows there is no layout at all, so a caller must test the result before reading it.
    EXPECT_FALSE(layout_rows(sidebar, empty, 0, 600));
}

TEST(SidebarLayout, CollapsedColumnAndHeader) {
    const Rect sidebar{0, 0, 44, 400};
    // The top is 32 + 4 + 2 × 38 - 10 = 102: header, gap, two slots, less the scroll. The 34-wide
    // slot is centred in 44, leaving 5 on each side.
    EXPECT_EQ(collapsed_slot_rect(sidebar, 2, 10), (Rect{5, 102, 39, 136}));
    EXPECT_EQ(toggle_rect(sidebar), (Rect{5, 0, 39, 32}));

    SidebarModel m;
    for (int i = 0; i < 6; ++i) {
        SidebarHeaderAction a;
        a.id = "h" + std::to_string(i);
        m.header_actions.push_back(a);
    }
    // Width 200: (4 + 200 - 72) / 28 = 4 actions fit, the first leftmost.
    const auto slots = header_action_slots({0, 0, 200, 400}, m);
    EXPECT_EQ(ids(slots), (std::vector<std::string>{"h0", "h1", "h2", "h3"}));
    EXPECT_EQ(slots.back().rect, (Rect{140, 4, 164, 28}));
    EXPECT_EQ(slots.front().rect, (Rect{56, 4, 80, 28}));
    // At width 90 the same formula gives (4 + 90 - 72) / 28 = 0, so no action is placed.
    EXPECT_TRUE(header_action_slots({0, 0, 90, 400}, m).empty());
    m.collapsed = true;
    EXPECT_TRUE(header_action_slots({0, 0, 200, 400}, m).empty());
}

TEST(SidebarLayout, FooterInEveryMode) {
    std::vector<SidebarFooterAction> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(action("f" + std::to_string(i)));
    SidebarModel m;
    m.collapsed = true;
    // Past the end on purpose. Five of the seven actions are shown, so the scroll is cut to 2 and
    // the list starts at f2.
    m.footer_scroll = 9;
    FooterArea area{Rect{0, 0, 44, 400}};
    const auto collapsed = footer_slots(area, &m, seven);
    EXPECT_EQ(ids(collapsed), (std::vector<std::string>{"f2", "f3", "f4", "f5", "f6"}));
    EXPECT_EQ(collapsed.back().rect, (Rect{7, 362, 37, 392}));

    // An expanded band of two lines (148 wide: four 30 px buttons fit in 132).
    m.collapsed = false;
    m.footer_scroll = 0;
    const std::vector<SidebarFooterAction> five(seven.begin(), seven.begin() + 5);
    m.footer_height = footer_band_height(148, five);
    EXPECT_EQ(m.footer_height, 1 + 16 + 2 * 30 + 4);
    const auto expanded = footer_slots(FooterArea{Rect{0, 0, 148, 400}}, &m, five);
    ASSERT_EQ(expanded.size(), 5u);
    EXPECT_EQ(expanded[0].rect, (Rect{8, 328, 38, 358}));
    EXPECT_EQ(expanded[1].rect, (Rect{40, 328, 70, 358}));
    EXPECT_EQ(expanded[4].rect, (Rect{8, 362, 38, 392}));

    // No side column: upward from 8 above the bar, stopping below the content top.
    FooterArea floating;
    floating.floating_x = 100;
    floating.content_top = 0;
    floating.content_bottom = 100;
    // The first button spans 62 to 92 and the next sits 34 higher at 28. A third would start at
    // -6, above the content top, so the remaining five are dropped.
    const auto floats = footer_slots(floating, nullptr, seven);
    EXPECT_EQ(ids(floats), (std::vector<std::string>{"f0", "f1"}));
    EXPECT_EQ(floats[0].rect, (Rect{108, 62, 138, 92}));
    EXPECT_EQ(floats[1].rect, (Rect{108, 28, 138, 58}));
    EXPECT_TRUE(footer_slots(floating, nullptr, {}).empty());
}

TEST(SidebarLayout, FooterLineBreaking) {
    // Content 100: 84 available. Two icons (30 + 2 + 30) then a value action
    // that overflows: as a third item it goes to a line of its own.
    const auto w = text_width("some status");
    // The line-breaking cases need the text to take up real width; with a measured width of 0 the
    // value action would not be tested as an overflowing item.
    ASSERT_GT(w, 0);
    EXPECT_EQ(footer_lines(100, {action("a"), action("b"), action("v", "some status")}),
              (std::vector<std::vector<std::size_t>>{{0, 1}, {2}}));
    // As the second item it stays, even though the line overflows, and ends the line.
    EXPECT_EQ(footer_lines(100, {action("a"), action("v", "some status"), action("c")}),
              (std::vector<std::vector<std::size_t>>{{0, 1}, {2}}));
    EXPECT_EQ(footer_band_height(100, {}), 0);
}

TEST(SidebarLayout, ScrollRange) {
    const Rect sidebar{0, 0, 200, 300};
    SidebarModel m;
    for (int i = 0; i < 10; ++i) m.rows.push_back(row("u" + std::to_string(i)));
    // Far beyond the content, so the result shows the scroll being cut to the maximum.
    m.list_scroll = 10'000;
    // No footer band: the list reaches the sidebar bottom. Content: the group
    // at 32, then 36 + 4 + 10 × 40 = 472, the last row ending at 468.
    auto range = list_scroll_range(sidebar, m, {});
    EXPECT_EQ(range.visible_bottom, 300);
    EXPECT_EQ(range.maximum, 468 - 300);
    EXPECT_EQ(range.scroll, range.maximum);
    m.footer_height = 50;
    range = list_scroll_range(sidebar, m, {});
    EXPECT_EQ(range.visible_bottom, 250);
    m.list_scroll = -5;
    EXPECT_EQ(list_scroll_range(sidebar, m, {}).scroll, 0);

    // Collapsed, the footer is measured from the action list and not from footer_height: 300 - 8 -
    // 30 - 8 = 254, although 50 is still set. The content is 11 slots of 38, ten rows and the
    // group, so the maximum is 36 + 418 - 254 = 200.
    m.collapsed = true;
    range = list_scroll_range({0, 0, 44, 300}, m, {action("f")});
    EXPECT_EQ(range.visible_bottom, 300 - 8 - 30 - 8);
    EXPECT_EQ(range.maximum, 32 + 4 + 11 * 38 - range.visible_bottom);
}

TEST(SidebarLayout, BottomBarCells) {
    const Rect bar{0, 500, 100, 556};
    // The cell borders are 100 × i / 3 rounded down: 0, 33, 66, 100. The last cell takes the spare
    // pixel, so the cells fill the bar without a gap.
    EXPECT_EQ(tab_cell_rect(bar, 3, 0), (Rect{0, 500, 33, 556}));
    EXPECT_EQ(tab_cell_rect(bar, 3, 2), (Rect{66, 500, 100, 556}));
    const auto boxes = tab_cell_boxes(tab_cell_rect(bar, 3, 0), true);
    // The icon is 22 wide, so (33 - 22) / 2 = 5 is its left edge. The 32-square selection shares
    // its centre at (16, 517).
    EXPECT_EQ(boxes.icon, (Rect{5, 506, 27, 528}));
    EXPECT_EQ(boxes.selection, (Rect{0, 501, 32, 533}));
    EXPECT_EQ(boxes.text, (Rect{0, 529, 33, 547}));
    // Without an icon the text moves up to where the icon would have begun.
    EXPECT_EQ(tab_cell_boxes(tab_cell_rect(bar, 3, 0), false).text.top, 506);
}

TEST(SidebarLayout, LengthsScaleWithTheWindow) {
    const auto previous = enter_dpi(144);
    SidebarModel m;
    m.collapsed = true;
    EXPECT_EQ(sidebar_width(m), 66);
    // Sizes are scaled first and then centred: 34 becomes 51, and (66 - 51) / 2 = 7. Scaling the
    // unscaled left edge of 5 would have given 7.5 instead.
    EXPECT_EQ(toggle_rect({0, 0, 66, 300}), (Rect{7, 0, 58, 48}));
    // The override belongs to the thread, which later tests share. The checks above do not end the
    // test when they fail, so this line is still reached.
    restore_dpi_override(previous);
}

}  // namespace
}  // namespace orvane::windows::chrome
