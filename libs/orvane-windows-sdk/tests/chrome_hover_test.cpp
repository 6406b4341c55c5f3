// The chrome hover target.
#include <gtest/gtest.h>

#include <memory>

#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_header.h"
#include "chrome_ui/chrome_hover.h"
#include "chrome_host_fixture.h"
#include "chrome_ui/chrome_input.h"
#include "orvane/windows/chrome/toolbars.h"
#include "chrome_test_dpi.h"

namespace orvane::windows {
namespace {

using ostrel::winsys::Rect;

TEST(ChromeHover, AsideNavButtonsAreUnscaledAndPacked) {
    ChromeTestDpi dpi(96);
    const Rect header{100, 50, 500, 88};
    EXPECT_EQ(aside_nav_buttons(header, false, false, true),
              (std::vector<KeyedRect>{{"aside-panel.nav.refresh", {108, 50, 152, 88}}}));
    ChromeTestDpi twice(192);
    const auto all = aside_nav_buttons(header, true, true, true);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].rect, (Rect{116, 50, 160, 88}));
    EXPECT_EQ(all[2].rect, (Rect{204, 50, 248, 88}));
}

TEST(ChromeHover, StripTabsAllOrNothing) {
    ChromeTestDpi dpi(96);
    EXPECT_TRUE(layout_strip_tabs({0, 0, 239, 28}, {"a"}).empty());
    const auto tabs = layout_strip_tabs({0, 0, 240, 28}, {"a", "b"});
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].left, 4);
    EXPECT_EQ(tabs[0].bottom, 27);
    EXPECT_EQ(tabs[1].left, tabs[0].right);
    EXPECT_GT(tabs[0].width(), 16);
    EXPECT_TRUE(layout_strip_tabs({0, 0, 240, 28}, std::vector<std::string>(40, "label")).empty());
}

TEST(ChromeHover, AnswersInFixedOrderFromTheSnapshot) {
    ChromeTestDpi dpi(96);
    chrome::ShellWindowRecord record;
    record.browser_bar = chrome::BrowserBarRecord{};
    ChromeLayoutSnapshot snapshot;
    snapshot.client = {0, 0, 1200, 800};
    snapshot.chrome_state = SurfaceStateObject::of(std::make_shared<chrome::ShellWindowRecord>(record));
    PaneEntry aside;
    aside.surface_id = "hover.test.aside";
    aside.rect = {800, 100, 1200, 800};
    aside.header = Rect{800, 100, 1200, 138};  // the grip; the page's tab bar and header follow below
    snapshot.panes = std::vector<PaneEntry>{aside};
    set_panel_header(aside.surface_id, {"Aside", {1, 0, 1}, 0, 0});  // home, back, refresh
    set_panel_tabs(aside.surface_id, {{{1, "one"}}, {}});

    // A header control answers with its square; the address bar never does.
    const auto back = chrome_hover_rect(snapshot, 40, 16);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 26);
    EXPECT_TRUE(back->contains({40, 16}));
    EXPECT_FALSE(chrome_hover_rect(snapshot, 300, 16));

    const Rect tab_bar{800, 138, 1200, 176}, page_header{800, 176, 1200, 204};
    EXPECT_EQ(chrome_hover_rect(snapshot, 810, 180), (Rect{808, 176, 852, 204}));  // home, then refresh
    EXPECT_EQ(chrome_hover_rect(snapshot, 852, 180), (Rect{852, 176, 896, 204}));  // right edge is outside
    EXPECT_EQ(chrome_hover_rect(snapshot, 900, 180), page_header);
    const auto tab = chrome_hover_rect(snapshot, 810, 150);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->left, 804);
    EXPECT_EQ(chrome_hover_rect(snapshot, 1150, 150), tab_bar);
    EXPECT_FALSE(chrome_hover_rect(snapshot, 900, 110)) << "the grip is the chrome's own";

    // A pane in a special state drops the browser toolbar.
    snapshot.panes->front().state = 1;
    EXPECT_FALSE(chrome_hover_rect(snapshot, 40, 16) == back);
    // A state of another type answers nothing.
    snapshot.chrome_state = SurfaceStateObject::of(std::make_shared<int>(1));
    EXPECT_FALSE(chrome_hover_rect(snapshot, 810, 180));
    remove_panel_header(aside.surface_id);
    remove_panel_tabs(aside.surface_id);
}

// The hover as a person sees it, through the window's own procedure: the
// sidebar row or caption button under the pointer is the window's hot
// rectangle and is repainted; leaving the window clears the hover and
// repaints what it showed.
// The messages are sent, not queued, so that what they invalidate is still
// pending when the test looks.
class ChromeHoverWindow : public ChromeHostWindowTest {
protected:
    ChromeHoverWindow() : ChromeHostWindowTest("app.hover:pages/index#1") {}
    void move(ostrel::winsys::Point client) {
        ostrel::winsys::send_message(host, ostrel::winsys::WM_MOUSEMOVE, 0, ostrel::winsys::make_lparam(client.x, client.y));
    }
};

TEST_F(ChromeHoverWindow, TheElementUnderThePointerIsRepaintedAndLeavingClearsIt) {
    namespace ws = ostrel::winsys;
    use_sidebar(side_sidebar(1, 200, false, 3));
    model.full_chrome = false;  // caption buttons drawn by the chrome
    register_surface_state_object(owner_key, std::make_shared<chrome::ChromeModel>(model));
    const Rect column = sidebar_rect();
    ASSERT_GT(column.width(), 0);

    const auto hovered_after = [&](ws::Point at) -> std::optional<Rect> {
        ws::validate_rect(host, std::nullopt);
        move(at);
        const auto state = pointer_state(host);
        if (!state.hover || !state.hover->hot) return std::nullopt;
        const auto dirty = ws::update_rect(host);
        EXPECT_TRUE(dirty && dirty->unite(*state.hover->hot) == *dirty) << "the hot rectangle is repainted";
        return state.hover->hot;
    };
    // A row of the list, then the close button.
    const ws::Point on_row{column.left + 40, column.top + 32 + 40 + 20};
    const auto row = hovered_after(on_row);
    ASSERT_TRUE(row) << "no hot rectangle over a sidebar row";
    EXPECT_TRUE(row->contains(on_row));
    EXPECT_TRUE(column.unite(*row) == column) << "a row of the column";
    const auto close = chrome::caption_button_rect(ws::client_rect(host), 2);
    ASSERT_TRUE(close);
    const ws::Point on_close{close->left + 4, close->top + 4};
    const auto hot_close = hovered_after(on_close);
    ASSERT_TRUE(hot_close) << "no hot rectangle over the close button";
    EXPECT_EQ(*hot_close, *close);

    // The column widens under a still pointer, then the pointer moves on to
    // the page or out of the window: the row as it is drawn now is repainted,
    // not only the narrower one it was.
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "leaving" : "moving on");
        const auto use_width = [&](std::int32_t width) {
            use_sidebar(side_sidebar(1, width, false, 3));
            model.full_chrome = false;
            register_surface_state_object(owner_key, std::make_shared<chrome::ChromeModel>(model));
        };
        use_width(200);
        move(on_row);
        use_width(260);
        const auto snapshot = build_layout_snapshot(host);
        ASSERT_TRUE(snapshot);
        const auto wider = chrome_input_hooks()->hover_rect(*snapshot, on_row.x, on_row.y);
        ASSERT_TRUE(wider && *wider != *row) << "the row under the point changed";
        ws::validate_rect(host, std::nullopt);
        if (leaves) ws::send_message(host, ws::WM_MOUSELEAVE, 0, 0);
        else move({600, 400});
        const auto repainted = ws::update_rect(host);
        EXPECT_TRUE(repainted && repainted->unite(*wider) == *repainted) << "the wider row is repainted";
    }

    // Out of the window: the hover goes and what it showed is repainted.
    move(on_close);
    ws::validate_rect(host, std::nullopt);
    ws::send_message(host, ws::WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(pointer_state(host).hover);
    EXPECT_EQ(pointer_state(host).hover_button, kCaptionNone);
    const auto dirty = ws::update_rect(host);
    EXPECT_TRUE(dirty && dirty->unite(*close) == *dirty) << "the button's hover is repainted away";
}

}  // namespace
}  // namespace orvane::windows
