// The collapsed sidebar's tab-bar popup window driven by scripted pointer
// moves and clicks on a manual clock: the open delay, switching, the hover
// check through the gap, and a click on a page.
#include <nlohmann/json.hpp>

#include "chrome_popup_fixture.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

class TabbarPopupWindow : public ChromePopupWindowTest {
protected:
    void SetUp() override {
        ChromePopupWindowTest::SetUp();
        auto m = sidebar_chrome(1, 240, 3, 10);
        m.sidebar->collapsed = true;
        m.sidebar->title = "Work";
        m.sidebar->rows.push_back(chrome::SidebarRow{"ovapp:alpha", "Alpha"});
        use_model(m);
        const chrome::SidebarModel& s = *m.sidebar;
        const ws::Rect bar = sidebar_rect();
        group = chrome::collapsed_slot_rect(bar, chrome::group_slot(s), 0);
        row = chrome::collapsed_slot_rect(bar, chrome::row_slot(s, 0), 0);
    }
    static ws::Point centre(const ws::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    ws::Rect group;
    ws::Rect row;
};

TEST_F(TabbarPopupWindow, HoverOpensThePanelAfterTheDelayAndAPageClickEmitsTabbarClick) {
    hover(centre(group));
    EXPECT_TRUE(tabbar_popup_pending(window));
    advance(499ms);
    EXPECT_FALSE(tabbar_popup_of(window)) << "not before the double-click time";
    advance(1ms);
    const auto open = tabbar_popup_of(window);
    ASSERT_TRUE(open);
    EXPECT_FALSE(tabbar_popup_pending(window));
    EXPECT_TRUE(open->by_hover);
    ASSERT_TRUE(std::holds_alternative<chrome::TabbarPopupPanel>(open->content));
    EXPECT_TRUE(tabbar_panel_popup_shown(window));
    // 220 wide, its left edge 2 inside the entry, level with it.
    const ws::Point g = screen(group.right - 2, group.top);
    EXPECT_EQ(open->rect, (ws::Rect{g.x, g.y, g.x + 220, g.y + 16 + 22 + 3 * 28}));
    EXPECT_EQ(ws::window_rect(open->popup), open->rect);
    EXPECT_TRUE(ws::is_window_visible(open->popup));
    EXPECT_TRUE(ws::ex_style(open->popup) & ws::WS_EX_NOACTIVATE);

    // The second page's row: 8 + 22 + 28 below the popup's top, 30 in.
    click_at({open->rect.left + 100, open->rect.top + 8 + 22 + 28 + 10});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tabbar.click");
    EXPECT_EQ(events[0].payload, (nlohmann::ordered_json{{"group", "g1"}, {"index", 11}}));
    EXPECT_FALSE(tabbar_popup_of(window)) << "a click closes the popup";
    EXPECT_FALSE(ws::is_window(open->popup));
}

TEST_F(TabbarPopupWindow, TitleClicksCloseWithoutAnEventAndLeavingBeforeTheDelayOpensNothing) {
    hover(centre(group));
    hover({400, 300});  // off the entry: the pending open goes
    EXPECT_FALSE(tabbar_popup_pending(window));
    advance(600ms);
    EXPECT_FALSE(tabbar_popup_of(window));

    hover(centre(group));  // back: the delay starts again
    advance(500ms);
    const auto open = tabbar_popup_of(window);
    ASSERT_TRUE(open);
    click_at({open->rect.left + 100, open->rect.top + 12});  // the title band
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(tabbar_popup_of(window));
}

TEST_F(TabbarPopupWindow, AnOpenPopupSwitchesAtOnceAndTheGapKeepsItOpen) {
    hover(centre(group));
    advance(500ms);
    const auto panel = tabbar_popup_of(window);
    ASSERT_TRUE(panel);
    hover(centre(row));  // the next entry: no delay while a hover popup shows
    const auto label = tabbar_popup_of(window);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->popup, panel->popup) << "the same window, updated";
    ASSERT_TRUE(std::holds_alternative<chrome::TabbarPopupLabel>(label->content));
    EXPECT_EQ(std::get<chrome::TabbarPopupLabel>(label->content).text, "Alpha");
    EXPECT_FALSE(tabbar_panel_popup_shown(window));
    // Same content at the same rectangles: nothing changes.
    open_tabbar_popup(window, label->rect, label->anchor, label->content, true);
    EXPECT_EQ(tabbar_popup_of(window)->popup, label->popup);

    // Diagonally through the gap to the popup on the right: it stays.
    ws::set_cursor_pos({label->anchor.right + 2, label->anchor.top + 3});
    advance(80ms);
    EXPECT_TRUE(tabbar_popup_of(window));
    ws::set_cursor_pos({label->rect.left + 5, label->rect.top + 5});
    advance(80ms);
    EXPECT_TRUE(tabbar_popup_of(window));
    // Above both tops: the hover check closes it.
    ws::set_cursor_pos({label->anchor.right + 2, std::min(label->anchor.top, label->rect.top) - 1});
    advance(80ms);
    EXPECT_FALSE(tabbar_popup_of(window));
    EXPECT_FALSE(ws::is_window(label->popup));
}

TEST_F(TabbarPopupWindow, ADirectOpenDoesNotMakeHoversSwitchAndExpandingCloses) {
    open_tabbar_popup(window, {400, 100, 500, 132}, {300, 100, 344, 134}, chrome::TabbarPopupLabel{"x"}, false);
    ASSERT_TRUE(tabbar_popup_of(window));
    hover(centre(row));
    EXPECT_FALSE(tabbar_popup_of(window)) << "a delayed open closes the direct popup";
    EXPECT_TRUE(tabbar_popup_pending(window));

    auto expanded = model;
    expanded.sidebar->collapsed = false;
    use_model(expanded);
    hover({20, 200});
    EXPECT_FALSE(tabbar_popup_pending(window));
    EXPECT_FALSE(tabbar_popup_of(window));
}

TEST(TabbarPopupRules, OpenDelayAndGap) {
    ws::set_double_click_time(0);
    EXPECT_EQ(tabbar_popup_open_delay(), 500u);
    ws::set_double_click_time(300);
    EXPECT_EQ(tabbar_popup_open_delay(), 300u);
    ws::set_double_click_time(500);

    const ws::Rect anchor{10, 100, 44, 134};
    const ws::Rect right{50, 90, 270, 200};
    const ws::Rect left{-300, 120, -10, 152};
    struct Case {
        ws::Rect popup;
        ws::Point p;
        bool open;
    };
    const Case cases[] = {
        {right, {20, 110}, true},   // the anchor
        {right, {46, 95}, true},    // the gap, above the anchor but below the popup's top
        {right, {46, 89}, false},   // above the smaller top
        {right, {46, 199}, true},   // down to the larger bottom
        {right, {46, 200}, false},
        {right, {300, 100}, false},
        {left, {0, 140}, true},     // a popup on the left: its gap
        {left, {-5, 99}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tabbar_popup_keeps_open(anchor, c.popup, c.p), c.open) << c.p.x << "," << c.p.y;
}

}  // namespace
}  // namespace orvane::windows
