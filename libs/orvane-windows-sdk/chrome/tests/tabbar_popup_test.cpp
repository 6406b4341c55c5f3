// The collapsed sidebar's tab-bar popup as the chrome sizes, hits and draws it.
#include <gtest/gtest.h>

#include <ostrel/winsys/image.h>

#include "at_dpi.h"
#include "orvane/windows/chrome/tabbar_popup.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;
namespace ws = ::ostrel::winsys;

SidebarModel popup_panel_model(std::size_t pages, std::string title = "Workspace") {
    SidebarModel m;
    m.title = std::move(title);
    m.group_id = "g1";
    m.enabled = true;
    m.collapsed = true;
    m.tab_text_color = 0xFFFFFF;
    // Page i has the id 10 + i, so a hit test that returned the row's index instead of the id
    // would fail.
    for (std::size_t i = 0; i < pages; ++i)
        m.tab_entries.push_back({"p" + std::to_string(i), "Page " + std::to_string(i), "", std::nullopt, 10 + i, false});
    return m;
}

TEST(TabbarPopupSize, LabelsStayWithin72And480AndTheRoom) {
    AtDpi dpi(96);
    EXPECT_EQ(tabbar_popup_label_size("a", 0, 2000), (ws::Size{72, 32}));
    EXPECT_EQ(tabbar_popup_label_size("", 0, 2000), (ws::Size{72, 32}));
    const std::string long_text(300, 'W');
    EXPECT_EQ(tabbar_popup_label_size(long_text, 0, 2000).width, 480);
    EXPECT_EQ(tabbar_popup_label_size(long_text, 100, 412).width, 300) << "the room: 312 - 12";
    // The room is only 120 - 100 - 12 = 8, but the minimum wins, so a label can be wider than its
    // room.
    EXPECT_EQ(tabbar_popup_label_size(long_text, 100, 120).width, 72) << "never below 72";
    const auto mid = tabbar_popup_label_size("Settings", 0, 2000).width;
    EXPECT_GT(mid, 72 - 1);
    EXPECT_LT(mid, 480);
    // Twice the DPI doubles the minimum from 72 by 32 to 144 by 64, so these limits are 96-DPI
    // units and not raw pixels.
    AtDpi twice(192);
    EXPECT_EQ(tabbar_popup_label_size("a", 0, 4000), (ws::Size{144, 64}));
}

TEST(TabbarPopupSize, PanelsAre220WideAndOneRowPerPage) {
    AtDpi dpi(96);
    // The height is 16 of padding, 22 for a title and 28 a page. Without pages the panel still
    // keeps one row's height, and an empty title drops the 22.
    EXPECT_EQ(tabbar_popup_panel_size(popup_panel_model(0)), (ws::Size{220, 16 + 22 + 28}));
    EXPECT_EQ(tabbar_popup_panel_size(popup_panel_model(0, "")), (ws::Size{220, 16 + 28}));
    EXPECT_EQ(tabbar_popup_panel_size(popup_panel_model(3)), (ws::Size{220, 16 + 22 + 3 * 28}));
}

TEST(TabbarPopupHit, PagesStartRightUnderTheTitle) {
    AtDpi dpi(96);
    const auto m = popup_panel_model(3);
    EXPECT_EQ(tabbar_popup_page_at(m, 100, 20), std::nullopt) << "the title band";
    // The rows begin below 8 of top padding and the 22 of the title, so y 30 is the first row's
    // first pixel.
    EXPECT_EQ(tabbar_popup_page_at(m, 100, 30), std::optional<std::uint64_t>(10));
    EXPECT_EQ(tabbar_popup_page_at(m, 100, 30 + 28), std::optional<std::uint64_t>(11));
    // The third row runs from 30 + 56 = 86 to 113, and this is its last pixel.
    EXPECT_EQ(tabbar_popup_page_at(m, 100, 30 + 2 * 28 + 27), std::optional<std::uint64_t>(12));
    EXPECT_EQ(tabbar_popup_page_at(m, 10, 40), std::nullopt) << "left of the rows (they start 30 in)";
    // Rows, header actions and scroll of the sidebar do not move the pages.
    auto busy = m;
    busy.rows.push_back(SidebarRow{"ovapp:a", "A"});
    busy.rows_above_group = 1;
    busy.list_scroll = 400;
    EXPECT_EQ(tabbar_popup_page_at(busy, 100, 30), std::optional<std::uint64_t>(10));
}

TEST(TabbarPopupContent, EqualityComparesEveryField) {
    const auto m = popup_panel_model(2);
    EXPECT_TRUE(tabbar_popup_content_equal(TabbarPopupPanel{m}, TabbarPopupPanel{m}));
    auto other = m;
    other.tab_selected_color = 1;
    EXPECT_FALSE(tabbar_popup_content_equal(TabbarPopupPanel{m}, TabbarPopupPanel{other}));
    other = m;
    // Sidebar rows do not move the popup's pages, yet a difference in them still counts as
    // different content.
    other.rows.push_back(SidebarRow{"k"});
    EXPECT_FALSE(tabbar_popup_content_equal(TabbarPopupPanel{m}, TabbarPopupPanel{other}));
    EXPECT_TRUE(tabbar_popup_content_equal(TabbarPopupLabel{"a"}, TabbarPopupLabel{"a"}));
    EXPECT_FALSE(tabbar_popup_content_equal(TabbarPopupLabel{"a"}, TabbarPopupLabel{"b"}));
    EXPECT_FALSE(tabbar_popup_content_equal(TabbarPopupLabel{"a"}, TabbarPopupPanel{m}));
}

TEST(TabbarPopupPainting, RoundedCornersBorderAndBackground) {
    AtDpi dpi(96);
    ChromePalette palette;
    palette.window_background = 0x202020;
    palette.separator = 0x808080;
    palette.foreground = 0xFFFFFF;
    palette.muted_foreground = 0xAAAAAA;
    const auto label = render_tabbar_popup(TabbarPopupLabel{"Files"}, 100, 32, palette);
    ASSERT_EQ(label.width, 100);
    EXPECT_EQ(label.at(0, 0), 0u) << "outside the 6-px corner";
    EXPECT_EQ(label.at(50, 0), 0xFF808080u) << "the border";
    EXPECT_EQ(label.at(95, 16), 0xFF202020u) << "the background";
    // (1, 1) lies on the curve of the corner, so it must be partly covered; a hard-edged corner
    // would give 0 or 255.
    const std::uint8_t edge = ws::pixel_a(label.at(1, 1));
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
    for (std::int32_t y = 0; y < label.height; ++y)
        for (std::int32_t x = 0; x < label.width; ++x) {
            const auto p = label.at(x, y);
            // In premultiplied pixels no channel can exceed alpha. The palette colours set above
            // are greys, so red speaks for green and blue too. ASSERT stops at the first bad pixel
            // instead of reporting thousands.
            ASSERT_LE(ws::pixel_r(p), ws::pixel_a(p)) << "premultiplied at " << x << "," << y;
        }
    const auto panel = render_tabbar_popup(TabbarPopupPanel{popup_panel_model(2)}, 220, 16 + 22 + 56, palette);
    EXPECT_EQ(panel.at(2, 2), 0u) << "outside the 10-px corner";
    EXPECT_EQ(panel.at(110, 0), 0xFF808080u);
    bool page_text = false;
    // y 44 is the middle of the first row, 30 to 58. The background's red is 0x20, so a red above
    // 0x40 must come from the text.
    for (std::int32_t x = 62; x < 120; ++x) page_text |= ws::pixel_r(panel.at(x, 30 + 14)) > 0x40;
    EXPECT_TRUE(page_text) << "the first page's row under the title";
    // A zero width gives an empty image, not one raised to a minimum size.
    EXPECT_TRUE(render_tabbar_popup(TabbarPopupLabel{"x"}, 0, 32, palette).empty());
}

}  // namespace
}  // namespace orvane::windows::chrome
