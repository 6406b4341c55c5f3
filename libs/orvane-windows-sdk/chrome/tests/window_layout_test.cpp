// The chrome frame geometry and the panel operations' least layout.
#include "orvane/windows/chrome/window_layout.h"

#include <gtest/gtest.h>

#include "at_dpi.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;

ChromeTabBar tab_bar(std::uint8_t placement, std::int32_t height, bool overlays = false) {
    ChromeTabBar t;
    t.visible = true;
    t.height = height;
    t.placement = placement;
    t.overlays_content = overlays;
    t.title = "Tabs";
    return t;
}

TEST(FrameRegions, RegionsForHeadersTabBarsAndNotices) {
    AtDpi at(96);
    const Rect client{0, 0, 800, 600};
    ChromeModel floating;
    ChromeModel header;
    header.header_height = 40;
    ChromeModel bottom_overlay = header;
    bottom_overlay.tab_bar = tab_bar(0, 48, true);
    ChromeModel bottom = header;
    bottom.tab_bar = tab_bar(0, 48);
    ChromeModel right_floating;
    right_floating.tab_bar = tab_bar(2, 48);
    ChromeModel blank_tab_bar = header;
    blank_tab_bar.tab_bar = tab_bar(0, 48);
    blank_tab_bar.tab_bar->title = "  ";  // shows nothing: no tab bar
    ChromeModel notice = header;
    notice.notice = ChromeNotice{true, 30};

    struct Case {
        const char* name;
        ChromeModel model;
        Rect frame;
        Rect content;
        Rect toolbar;
        std::optional<Rect> tab_bar;
    };
    const Case cases[] = {
        {"floating", floating, {12, 32, 788, 588}, {12, 32, 788, 588}, {0, 0, 800, 32}, {}},
        {"header", header, {0, 40, 800, 600}, {0, 40, 800, 600}, {0, 40, 800, 40}, {}},
        {"bottom overlay", bottom_overlay, {0, 40, 800, 600}, {0, 40, 800, 600}, {0, 40, 800, 40}, Rect{0, 552, 800, 600}},
        {"bottom", bottom, {0, 40, 800, 552}, {0, 40, 800, 552}, {0, 40, 800, 40}, Rect{0, 552, 800, 600}},
        // Side tab bar: 148 wide; without a header it starts 32 below the top.
        {"right floating", right_floating, {12, 32, 640, 588}, {12, 32, 640, 588}, {0, 0, 652, 32}, Rect{652, 32, 800, 600}},
        {"blank tab bar", blank_tab_bar, {0, 40, 800, 600}, {0, 40, 800, 600}, {0, 40, 800, 40}, {}},
        {"notice", notice, {0, 40, 800, 600}, {0, 70, 800, 600}, {0, 40, 800, 40}, {}},
    };
    for (const auto& c : cases) {
        const auto f = compute_chrome_frame(client, c.model);
        EXPECT_EQ(f.frame, c.frame) << c.name;
        EXPECT_EQ(f.content, c.content) << c.name;
        EXPECT_EQ(f.toolbar, c.toolbar) << c.name;
        EXPECT_EQ(f.tab_bar, c.tab_bar) << c.name;
    }
    EXPECT_EQ(compute_chrome_frame(client, notice).notice, (Rect{0, 40, 800, 70}));
}

TEST(FrameRegions, ScalesWithTheThreadDpiAndNeverInverts) {
    AtDpi at(144);
    const auto f = compute_chrome_frame(Rect{0, 0, 20, 20}, ChromeModel{});
    EXPECT_EQ(f.toolbar, (Rect{0, 0, 20, 20}));  // 48 px band limited to the bottom
    EXPECT_EQ(f.frame, (Rect{18, 20, 18, 20}));  // margins of 18 px meet
    EXPECT_GE(f.frame_normalised.right, f.frame_normalised.left);
}

TEST(ChromeModel, ReadByRoleFromTheShellWindowRecord) {
    ShellWindowRecord record;
    EXPECT_EQ(chrome_model_of(record), ChromeModel{});

    record.page_bar = PageBarRecord{.height = 38, .shown = true};
    EXPECT_EQ(chrome_model_of(record).header_height, 38);
    record.page_bar->shown = false;
    EXPECT_EQ(chrome_model_of(record).header_height, 0);

    record.browser_bar = BrowserBarRecord{};
    auto m = chrome_model_of(record);
    EXPECT_TRUE(m.header_flag && m.toolbar_flag);
    ASSERT_TRUE(m.panel);
    EXPECT_TRUE(m.panel->open);
    record.browser_bar->toolbar_shown = 0;
    EXPECT_FALSE(chrome_model_of(record).panel);

    SidebarModel sidebar;
    sidebar.enabled = true;
    sidebar.extent = 220;
    sidebar.edge = 1;
    sidebar.auto_collapsed = true;
    sidebar.rows.push_back({"ovapp:app.one", "One"});
    sidebar.footer_height = 0;
    record.chrome = sidebar;
    record.footer_actions.push_back({"settings", "Settings"});
    m = chrome_model_of(record);
    ASSERT_TRUE(m.tab_bar);
    EXPECT_TRUE(m.tab_bar->visible);
    EXPECT_EQ(m.tab_bar->height, 220);
    EXPECT_EQ(m.tab_bar->placement, 1);
    EXPECT_TRUE(m.tab_bar->compact_b);
    EXPECT_EQ(m.tab_bar->items, std::vector<std::string>{"ovapp:app.one"});
    EXPECT_EQ(m.footer_actions, record.footer_actions);
    record.chrome->peek_on_toggle = true;  // hidden: it only peeks
    EXPECT_FALSE(chrome_model_of(record).tab_bar->visible);

    // Only a ShellWindowRecord is a chrome record.
    const auto other = SurfaceStateObject::of(std::make_shared<int>(1));
    EXPECT_EQ(chrome_model_of(&other), nullptr);
    EXPECT_EQ(chrome_model_of(nullptr), nullptr);
}

}  // namespace
}  // namespace orvane::windows::chrome
