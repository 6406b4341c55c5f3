// The tab-bar overflow sheet window on a manual clock: opening over the host,
// the 160 ms slide that ignores clicks, a click on a page, a click on the
// scrim, the tab bar left clickable, and the more cell closing the sheet.
#include "host_shell_services.h"
#include <nlohmann/json.hpp>

#include <thread>

#include "chrome_popup_fixture.h"
#include "shell/shell_services_host.h"
#include "chrome_ui/tabbar_overflow.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

class TabbarOverflowWindow : public ChromePopupWindowTest {
protected:
    void SetUp() override {
        ChromePopupWindowTest::SetUp();
        // The bar is 56 high at the bottom of a client area 600 high and has 10 tabs whose indexes
        // start at 100, so the tab at position 5 reports index 105.
        auto m = sidebar_chrome(0, 56, 10, 100);
        // Tabs from position 4 on go to the sheet: positions 4 to 9, which makes the 6 cells
        // checked below.
        m.sidebar->tab_more_index = 4;
        m.sidebar->tab_background_color = 0x336699;
        use_model(m);
    }
    void TearDown() override {
        // Runs before the base class tears down the window the sheet belongs to, and also after
        // tests that have already closed the sheet.
        close_overflow_sheet(window);
        ChromePopupWindowTest::TearDown();
    }
    const chrome::SidebarModel& bar_model() const { return *model.sidebar; }
};

TEST_F(TabbarOverflowWindow, ClicksWaitForTheSlideThenAPageEmitsTabbarClick) {
    open_overflow_sheet(window, bar_model());
    const auto sheet = overflow_sheet_of(window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->geometry.tab_bar_top, sidebar_rect().top);
    EXPECT_EQ(sheet->geometry.tab_bar_top, 600 - 56);
    // The client area is 800 by 600 with its origin at (100, 50) on the screen, so the far corner
    // is (900, 650).
    EXPECT_EQ(ws::window_rect(sheet->sheet), (ws::Rect{100, 50, 900, 650})) << "over the whole client area";
    EXPECT_EQ(ws::owner(sheet->sheet), window);
    ASSERT_EQ(sheet->geometry.cells.size(), 6u);
    const ws::Rect first = sheet->geometry.cells[1].cell;  // the sixth page (position 5)
    // The same screen point serves both clicks, so only the elapsed time can explain their
    // different results.
    const ws::Point target = screen((first.left + first.right) / 2, first.top + 10);

    click_at(target);
    EXPECT_TRUE(events.empty()) << "the panel is still sliding";
    EXPECT_TRUE(overflow_sheet_of(window));

    // Two steps of 80 ms bring the clock exactly to the end of the 160 ms slide, the first moment
    // at which a click counts.
    advance(80ms);
    advance(80ms);
    click_at(target);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "tabbar.click");
    EXPECT_EQ(events[0].payload, (nlohmann::ordered_json{{"group", "g1"}, {"index", 105}}));
    EXPECT_FALSE(overflow_sheet_of(window));
    EXPECT_FALSE(ws::is_window(sheet->sheet));
}

TEST_F(TabbarOverflowWindow, TheScrimClosesWithoutAnEventAndTheBarStaysUsable) {
    open_overflow_sheet(window, bar_model());
    const auto sheet = overflow_sheet_of(window);
    ASSERT_TRUE(sheet);
    const std::int32_t bar_y = sheet->geometry.tab_bar_top;
    // The hit test takes screen coordinates, hence the added 50. The bar begins at client y 544,
    // so screen y 594 is passed through to the window below and 593 still belongs to the sheet.
    EXPECT_EQ(ws::send_message(sheet->sheet, ws::WM_NCHITTEST, 0, ws::make_lparam(150, 50 + bar_y)), ws::HTTRANSPARENT);
    EXPECT_EQ(ws::send_message(sheet->sheet, ws::WM_NCHITTEST, 0, ws::make_lparam(150, 50 + bar_y - 1)), ws::HTCLIENT);

    advance(200ms);
    click_at(screen(400, 40));  // the scrim above the panel
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(overflow_sheet_of(window));
}

TEST_F(TabbarOverflowWindow, TheMoreCellAgainClosesTheSheetAndBadRequestsShowNothing) {
    open_overflow_sheet(window, bar_model());
    ASSERT_TRUE(overflow_sheet_of(window));
    open_overflow_sheet(window, bar_model());
    EXPECT_FALSE(overflow_sheet_of(window)) << "the same group: a toggle";

    auto other = bar_model();
    // Valid positions are 0 to 9 for 10 tabs, so 10 and -1 are the nearest values outside each
    // end. The sheet is already closed here, so the toggle cannot be what keeps it shut.
    other.tab_more_index = 10;  // equal to the count
    open_overflow_sheet(window, other);
    EXPECT_FALSE(overflow_sheet_of(window));
    other.tab_more_index = -1;
    open_overflow_sheet(window, other);
    EXPECT_FALSE(overflow_sheet_of(window));
}

TEST_F(TabbarOverflowWindow, TheShellRuntimeOpensAndDismissesThroughTheServices) {
    // The dismissal names an owner key rather than a window, so the key has to be registered for
    // this window first.
    register_window_for_key(std::string(kOwner), to_handle(window));
    HostShellServices services;
    services.open_tabbar_overflow_sheet(to_handle(window), bar_model());
    ASSERT_TRUE(overflow_sheet_of(window));
    // From another thread the close is posted to the window's thread.
    std::thread([&services] { services.dismiss_tabbar_overflow(kOwner); }).join();
    // The thread has been joined, so the request is already queued, but the sheet stays until this
    // thread pumps its messages.
    EXPECT_TRUE(overflow_sheet_of(window));
    ws::pump_pending();
    EXPECT_FALSE(overflow_sheet_of(window));
    services.open_tabbar_overflow_sheet(to_handle(window), bar_model());
    services.dismiss_tabbar_overflow(kOwner);
    EXPECT_FALSE(overflow_sheet_of(window)) << "on the window's thread at once";
}

TEST_F(TabbarOverflowWindow, TheAnimationTimerStopsAtTheEnd) {
    open_overflow_sheet(window, bar_model());
    const auto sheet = overflow_sheet_of(window);
    ASSERT_TRUE(sheet);
    advance(16ms);
    EXPECT_TRUE(ws::next_timer_due()) << "still sliding";
    // Together with the first 16 ms this makes 176 ms, past the 160 ms slide. No timer may remain
    // due, although the sheet has not been closed yet.
    advance(160ms);
    EXPECT_FALSE(ws::next_timer_due()) << "killed at progress 1";
    close_overflow_sheet(window);
    EXPECT_FALSE(ws::is_window(sheet->sheet));
}

}  // namespace
}  // namespace orvane::windows
