// The sidebar peek window on a host window of the window system, driven by
// injected pointer input on a manual clock: the hover delay, the slide, the
// leave grace, presses outside, menus, clicks and the host's triggers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chrome_ui/chrome_gestures.h"
#include "chrome_host_fixture.h"
#include "orvane/windows/chrome/sidebar_layout.h"
#include "orvane/windows/chrome/sidebar_peek.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "chrome_ui/shell_notice.h"
#include "chrome_ui/shortcut_actions.h"
#include "host/shortcuts.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "chrome_ui/tabbar_popup.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

const ws::Rect kPeekHostRect = ws::Rect::from_xywh(100, 50, 800, 600);

// Tests drive the peek with pointer input and clock steps, then read its state back from
// chrome::sidebar_peek_of(host), which can be empty. The recurring point {600, 300} is in client
// pixels, clear of both the column and the open panel.
class SidebarPeekWindow : public ChromeHostWindowTest {
protected:
    SidebarPeekWindow() : ChromeHostWindowTest("app.peek:pages/index#1") {}
    void SetUp() override {
        ChromeHostWindowTest::SetUp();
        install_sidebar_peek_window();
        use_sidebar(collapsed_sidebar());
        // Drops what setup logged, so that the Escape test reads its own entries alone.
        take_log();
    }
    void TearDown() override {
        install_shortcut_actions({});
        ChromeHostWindowTest::TearDown();
        chrome::install_peek_host_source({});
    }

    // Side 1, 240 px wide when expanded, and collapsed: the column is narrow while its peek opens
    // at the full 240.
    static chrome::SidebarModel collapsed_sidebar() { return side_sidebar(1, 240, true, 4); }
    // The collapsed column and its toggle button, client pixels.
    ws::Rect column() const { return sidebar_rect(); }
    ws::Point toggle_centre() const {
        const ws::Rect t = chrome::toggle_rect(column());
        return {(t.left + t.right) / 2, (t.top + t.bottom) / 2};
    }
    void move_to(ws::Point client) { pointer(ws::PointerInput::Kind::Move, ws::PointerButton::None, client); }
    void button(ws::PointerInput::Kind kind, ws::PointerButton b, ws::Point client) { pointer(kind, b, client); }
    // Moves the clock on in 1 ms steps, running what falls due.
    void wait(std::chrono::milliseconds total) {
        // Steps of 1 ms with a pump after each let a timer fire at its own time. One 300 ms jump
        // would run timers late, and a timer set by another would start counting from the end of
        // the jump.
        for (auto t = 0ms; t < total; t += 1ms) {
            clock->advance(1ms);
            ws::pump_pending();
        }
    }
    ws::Hwnd peek_window() const {
        const auto p = chrome::sidebar_peek_of(host);
        return p ? p->peek_window : ws::Hwnd::Null;
    }
    // Opens the peek by resting on the toggle for 300 ms, then lets it slide out.
    void open_by_hover() {
        move_to(toggle_centre());
        wait(300ms);
        // A failed ASSERT leaves only this helper, not the test that called it. The further 170 ms
        // outlast the 160 ms slide, so callers get a settled peek that takes clicks.
        ASSERT_TRUE(sidebar_peek_open(host));
        wait(170ms);
    }

    // The first row of the open peek's expanded copy, host client pixels.
    ws::Point first_row_centre() const {
        const auto record = *chrome::sidebar_peek_of(host);
        const ws::Rect panel = chrome::peek_panel_rect(record);
        const auto rows = chrome::layout_rows(panel, record.sidebar, 0, panel.bottom);
        EXPECT_TRUE(rows && !rows->rows.empty());
        if (!rows || rows->rows.empty()) return {};
        // Rows are laid out in the peek window's own pixels. Adding window_rect's corner turns
        // them into the host client pixels that button() takes; the record's origin, by contrast,
        // is in screen pixels.
        const ws::Rect row = rows->rows.front().rect.offset(record.window_rect.left, record.window_rect.top);
        return {(row.left + row.right) / 2, (row.top + row.bottom) / 2};
    }
};

TEST_F(SidebarPeekWindow, HoverOpensAfter300MsSlidesFor160AndClosesWhen250MsOutside) {
    move_to(toggle_centre());
    wait(299ms);
    EXPECT_FALSE(sidebar_peek_open(host)) << "299 ms on the toggle: no peek yet";
    wait(1ms);
    ASSERT_TRUE(sidebar_peek_open(host)) << "300 ms: the peek opens";
    const ws::Hwnd peek = peek_window();
    ASSERT_TRUE(ws::is_window(peek));
    EXPECT_TRUE(ws::is_window_visible(peek));
    EXPECT_EQ(ws::class_name(peek), kPeekWindowClass);
    EXPECT_EQ(ws::get_window(peek, ws::GW_OWNER), host);
    EXPECT_EQ(ws::ex_style(peek) & (ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW),
              ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW);
    const auto record = chrome::sidebar_peek_of(host);
    ASSERT_TRUE(record);
    // 240 px panel plus the 12 px shadow margin, at the column's screen position.
    EXPECT_EQ(ws::window_rect(peek), record->origin);
    EXPECT_EQ(record->origin.width(), 252);
    // The column is in client pixels and the peek in screen pixels, so the host's left edge, 100,
    // is added.
    EXPECT_EQ(record->origin.left, kPeekHostRect.left + column().left);
    EXPECT_TRUE(record->animating);
    // The shadow lets the pointer through; the panel takes it.
    const auto hit_at = [&](std::int32_t x) {
        // WM_NCHITTEST carries screen coordinates, so x and 100 are added to the window's origin.
        // x = 245 lies beyond the 240 px panel but inside the 252 px window, which is the shadow.
        return ws::send_message(peek, ws::WM_NCHITTEST, 0, ws::make_lparam(record->origin.left + x, record->origin.top + 100));
    };
    EXPECT_EQ(hit_at(245), ws::HTTRANSPARENT);
    EXPECT_EQ(hit_at(100), ws::HTCLIENT);
    EXPECT_FALSE(peek_timer_armed(host)) << "opening cancels the hover timer";

    wait(159ms);
    EXPECT_TRUE(chrome::sidebar_peek_of(host)->animating) << "159 ms: still sliding";
    wait(17ms);
    EXPECT_FALSE(chrome::sidebar_peek_of(host)->animating) << "the slide ends at 160 ms";

    // Over the peek's toggle: its tooltip is scheduled as the host's tab-bar popup.
    move_to({toggle_centre().x + 1, toggle_centre().y});
    // The pointer had rested on the toggle's centre since before the opening, so it was moved by
    // one pixel to give the peek a move of its own.
    EXPECT_TRUE(chrome::sidebar_peek_of(host)->tooltip_shown);
    EXPECT_TRUE(tabbar_popup_pending(host));

    // Into the panel, then out: 250 ms of grace.
    move_to({column().left + 150, column().top + 200});
    EXPECT_FALSE(tabbar_popup_pending(host)) << "no tooltip over plain sidebar space";
    // The peek notes the pointer's place on its timer tick, not on the move itself, so one 16 ms
    // tick has to pass. The grace applies only once entered is set.
    wait(16ms);
    EXPECT_TRUE(chrome::sidebar_peek_of(host)->entered);
    move_to({600, 300});
    // 240 + 40 = 280 ms in all: an exit seen 16 ms late plus the 250 ms grace gives 266, past the
    // first check and before the second.
    wait(240ms);
    EXPECT_TRUE(sidebar_peek_open(host)) << "within the grace the peek stays";
    wait(40ms);  // the wait starts at the first tick that sees the pointer outside
    EXPECT_FALSE(sidebar_peek_open(host)) << "250 ms outside: closed";
    EXPECT_FALSE(ws::is_window(peek));
    EXPECT_TRUE(events.empty());
}

TEST_F(SidebarPeekWindow, LeavingTheToggleEarlyCancelsAndAReturnWithinTheGraceRestartsIt) {
    move_to(toggle_centre());
    // 200 ms here and 200 after the pointer leaves make 400, well over the 300 ms delay, so a
    // timer that had kept running would have opened the peek.
    wait(200ms);
    move_to({600, 300});
    wait(200ms);
    EXPECT_FALSE(sidebar_peek_open(host)) << "moving off the toggle cancels the timer";

    open_by_hover();
    const ws::Point inside{column().left + 150, column().top + 200};
    move_to(inside);
    wait(16ms);
    move_to({600, 300});
    wait(200ms);
    move_to(inside);
    wait(16ms);
    EXPECT_FALSE(chrome::sidebar_peek_of(host)->left_at) << "back inside: the wait is forgotten";
    move_to({600, 300});
    // 200 + 16 + 200 = 416 ms have passed since the first exit. An open peek proves that the grace
    // is counted from the second exit, not the first.
    wait(200ms);
    EXPECT_TRUE(sidebar_peek_open(host)) << "the wait started again on the second exit";
    wait(80ms);
    EXPECT_FALSE(sidebar_peek_open(host));
}

TEST_F(SidebarPeekWindow, AButtonHeldAtOpeningOnlyANewPressOutsideCloses) {
    chrome::SidebarModel s = collapsed_sidebar();
    s.peek_on_toggle = true;
    use_sidebar(s);
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Left, {600, 300});
    open_sidebar_peek(host);
    ASSERT_TRUE(sidebar_peek_open(host));
    wait(200ms);
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Left, {600, 300});
    // 400 ms is longer than the 250 ms grace, but the grace needs a pointer that has been inside
    // first, and this one stayed at {600, 300}.
    wait(400ms);
    EXPECT_TRUE(sidebar_peek_open(host)) << "never entered, the held button released: stays";

    open_sidebar_peek(host);  // a second opening leaves the first alone
    EXPECT_EQ(chrome::sidebar_peek_of(host)->buttons_down, false);

    ws::set_menu_mode(true);
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Right, {600, 300});
    wait(50ms);
    EXPECT_TRUE(sidebar_peek_open(host)) << "a menu of the thread is open";
    // The right button goes up before menu mode ends, and a tick passes with no button down.
    // Otherwise the peek could react to this press, or not see that the next one is new.
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Right, {600, 300});
    ws::set_menu_mode(false);
    wait(16ms);
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Left, {600, 300});
    wait(16ms);
    EXPECT_FALSE(sidebar_peek_open(host)) << "a new press outside closes it";
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Left, {600, 300});
}

TEST_F(SidebarPeekWindow, ClicksInThePeek) {
    chrome::SidebarModel s = collapsed_sidebar();
    // With this set, a click on the toggle inside the peek only closes it and sends no sidebar
    // event.
    s.peek_on_toggle = true;
    use_sidebar(s);
    open_by_hover();
    const ws::Point on_row = first_row_centre();

    // Left press, right release: nothing.
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Left, on_row);
    // The right release has no right press before it, and the left press still waits for its own
    // release, so neither makes a click.
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Right, on_row);
    ws::pump_pending();
    EXPECT_TRUE(events.empty());
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Left, on_row);
    ws::pump_pending();
    events.clear();
    // The left click just completed on the row closes the peek, so it is opened again. on_row
    // still fits because the geometry has not changed.
    open_by_hover();

    // A right click on a row: its context menu, the peek stays.
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Right, on_row);
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Right, on_row);
    ws::pump_pending();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "sidebar.auxiliary.context-menu");
    EXPECT_TRUE(sidebar_peek_open(host));

    // The toggle with peek_on_toggle: closes, nothing dispatched.
    events.clear();
    move_to(toggle_centre());
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Left, toggle_centre());
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Left, toggle_centre());
    ws::pump_pending();
    EXPECT_FALSE(sidebar_peek_open(host));
    EXPECT_TRUE(events.empty());
}

TEST_F(SidebarPeekWindow, ClicksWaitForTheSlideAndALeftClickOnARowDispatchesAndCloses) {
    ws::set_client_area_animation(true);
    open_sidebar_peek(host);
    const ws::Point on_row = first_row_centre();
    // The clock has not moved since the opening, so the peek is still at the start of its slide.
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Left, on_row);
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Left, on_row);
    ws::pump_pending();
    EXPECT_TRUE(events.empty()) << "clicks are ignored while the peek slides";
    EXPECT_TRUE(sidebar_peek_open(host));
    close_sidebar_peek(host);

    ws::set_client_area_animation(false);
    open_sidebar_peek(host);
    EXPECT_FALSE(chrome::sidebar_peek_of(host)->animating) << "no animation: open at once";
    // on_row was measured on the earlier, sliding peek and falls on the same row in this settled
    // one.
    button(ws::PointerInput::Kind::Down, ws::PointerButton::Left, on_row);
    button(ws::PointerInput::Kind::Up, ws::PointerButton::Left, on_row);
    ws::pump_pending();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "browser.tab.click");
    EXPECT_FALSE(sidebar_peek_open(host)) << "a tab click closes the peek first";
    ws::set_client_area_animation(true);
}

TEST_F(SidebarPeekWindow, TheHostsTriggersAndRelayoutClose) {
    // Escape reaches the peek through the shortcuts' steps, as in the host.
    ShortcutActions actions;
    add_window_host_shortcuts(actions);
    // The comma expression logs the call and then returns false, meaning that nothing was cleared.
    // The log entry shows that an Escape got past the steps before it.
    actions.clear_home_focus = [] { return note("escape reached the home focus step"), false; };
    install_shortcut_actions(std::move(actions));
    show_shell_notice(to_handle(host), "Sidebar Pins", "The sidebar is full.");
    open_sidebar_peek(host);
    ASSERT_TRUE(sidebar_peek_open(host));
    // send_message runs the host's handler before it returns, so the result can be checked without
    // a pump. One Escape is used up by one step: the notice, then the peek, then home focus.
    ws::send_message(host, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
    EXPECT_FALSE(shell_notice_of(to_handle(host)));
    EXPECT_TRUE(sidebar_peek_open(host)) << "the notice goes first";
    ws::send_message(host, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
    EXPECT_FALSE(sidebar_peek_open(host));
    EXPECT_TRUE(take_log().empty()) << "Escape closing a peek stops there";
    ws::send_message(host, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
    EXPECT_EQ(take_log(), std::vector<std::string>{"escape reached the home focus step"});

    open_sidebar_peek(host);
    ws::send_message(host, ws::WM_ACTIVATE, ws::WA_INACTIVE, 0);
    EXPECT_FALSE(sidebar_peek_open(host)) << "deactivation closes";

    // A relayout with the same geometry keeps the peek; an expanded sidebar closes it.
    open_sidebar_peek(host);
    const ws::Hwnd peek = peek_window();
    refresh_sidebar_peek(host);
    // The same handle shows that the window was kept, not closed and opened again.
    EXPECT_EQ(peek_window(), peek);
    chrome::SidebarModel expanded = collapsed_sidebar();
    expanded.collapsed = false;
    use_sidebar(expanded);
    refresh_sidebar_peek(host);
    EXPECT_FALSE(sidebar_peek_open(host));
    EXPECT_FALSE(ws::is_window(peek));
    open_sidebar_peek(host);
    EXPECT_FALSE(sidebar_peek_open(host)) << "an expanded sidebar has no peek";
}

TEST_F(SidebarPeekWindow, TheSidebarKeyTogglesThePeekOrDispatchesTheToggle) {
    ShortcutActions actions;
    add_sidebar_peek_shortcuts(actions);
    // sidebar_state gives 1 for a collapsed sidebar and 0 for an expanded one. The second argument
    // of toggle_sidebar says the same: true works the peek, false dispatches the toggle.
    ASSERT_EQ(actions.sidebar_state(host), 1);
    actions.toggle_sidebar(host, true);
    EXPECT_TRUE(sidebar_peek_open(host));
    actions.toggle_sidebar(host, true);
    EXPECT_FALSE(sidebar_peek_open(host));
    ws::pump_pending();
    EXPECT_TRUE(events.empty());

    // Another open popup is closed, and then the key has done its work.
    const ws::Point at = ws::client_to_screen(host, {40, 40});
    open_tabbar_popup(host, ws::Rect::from_xywh(at.x, at.y, 120, 24), ws::Rect::from_xywh(at.x - 30, at.y, 28, 28),
                      chrome::TabbarPopupLabel{"Alpha"}, false);
    ASSERT_TRUE(tabbar_popup_of(host));
    // The popup uses up this press: it closes, and no peek opens.
    actions.toggle_sidebar(host, true);
    EXPECT_FALSE(tabbar_popup_of(host));
    EXPECT_FALSE(sidebar_peek_open(host));

    open_sidebar_peek(host);
    chrome::SidebarModel expanded = collapsed_sidebar();
    expanded.collapsed = false;
    // The peek is still open from the collapsed model here, so the toggle has to close it as well
    // as dispatch its event.
    use_sidebar(expanded);
    EXPECT_EQ(actions.sidebar_state(host), 0);
    actions.toggle_sidebar(host, false);
    ws::pump_pending();
    EXPECT_FALSE(sidebar_peek_open(host));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "sidebar.toggle");
    EXPECT_EQ(events[0].payload, nlohmann::ordered_json::object());
}

}  // namespace
}  // namespace orvane::windows
