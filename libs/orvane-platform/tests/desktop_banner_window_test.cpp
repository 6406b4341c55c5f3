// The banner as a window of the window system (headless, on a manual clock).
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <thread>

#include "banner_window.h"
#include "orvane/platform/desktop_banner.h"
#include "ostrel/winsys/testing/winsys_fixture.h"

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;
using std::chrono::milliseconds;

// Polls the window system from the test thread until `done` holds.
bool eventually(const std::function<bool()>& done) {
    // The limit is measured on the real clock, since the conditions passed in often advance the
    // manual one themselves.
    const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Gives Null both before the window exists and after it is destroyed, so it serves for waiting on
// either.
ws::Hwnd banner_window() {
    for (const ws::Hwnd h : ws::top_level_windows())
        if (ws::class_name(h) == "OvDesktopBannerClass") return h;
    return ws::Hwnd::Null;
}

struct BannerWindowFlowTest : ws::testing::WinsysTest {
    // Both tests use the id "consent", so this ends whichever banner a test left open, even after
    // an early return from a failed ASSERT.
    void TearDown() override {
        // The banner's thread must be gone before the window system is reset.
        finish_banner("consent", BannerEvent::dismissed("consent"));
        // The fade-out runs on the manual clock, so the clock must keep moving until the window is
        // destroyed.
        EXPECT_TRUE(eventually([&] {
            clock->advance(milliseconds(20));
            return banner_window() == ws::Hwnd::Null;
        }));
        WinsysTest::TearDown();
    }
};

// Takes a rectangle of the banner's layout and packs its centre as the position of a mouse
// message.
ws::LParam at(const ws::Rect& r) { return ws::make_lparam(r.left + r.width() / 2, r.top + r.height() / 2); }

TEST_F(BannerWindowFlowTest, AHostBannerFollowsItsHostAndAnswersThePickedAction) {
    const ws::Hwnd host = make_window({100, 50, 1300, 850});
    ASSERT_NE(host, ws::Hwnd::Null);
    DesktopBannerRequest request;
    request.id = "consent";
    request.title = "Run this mini-app action?";
    request.body = "demo \u00b7 sum";
    // For a host banner 0 means no time-out, so advancing the clock through the entrance cannot
    // end it.
    request.timeout_ms = 0;
    request.actions = {{"deny", "Deny", BannerActionKind::Default}, {"allow", "Allow", BannerActionKind::Primary}};
    auto receiver = show_desktop_banner(request);
    ASSERT_TRUE(receiver.has_value());

    ws::Hwnd window = ws::Hwnd::Null;
    ASSERT_TRUE(eventually([&] { return (window = banner_window()) != ws::Hwnd::Null && ws::is_window_visible(window); }));
    EXPECT_EQ(ws::ex_style(window) & (ws::WS_EX_LAYERED | ws::WS_EX_NOACTIVATE | ws::WS_EX_TOPMOST),
              ws::WS_EX_LAYERED | ws::WS_EX_NOACTIVATE | ws::WS_EX_TOPMOST);
    // After the 220 ms entrance the card sits 16 px inside the host's top-right corner.
    ASSERT_TRUE(eventually([&] {
        clock->advance(milliseconds(20));
        const ws::Rect r = ws::window_rect(window);
        // The window reaches 26 px past the card on each side, so the card's edges are found by
        // taking that margin off: the window ends at x = 1310 and starts at y = 40.
        return r.right - 26 == 1300 - 16 && r.top + 26 == 50 + 16;
    }));
    EXPECT_EQ(ws::window_rect(window).width(), 380);

    // The layout is computed again from the same request at the same scale, because the live
    // window does not hand out its button rectangles. Changing the request in between would make
    // the clicks miss.
    BannerShowing showing{request, std::nullopt, 0};
    const auto layout = banner::layout_banner(showing, 1.0);
    ASSERT_EQ(layout.buttons.size(), 2u);
    // Pressing one button and releasing on the other picks nothing.
    ws::send_message(window, ws::WM_LBUTTONDOWN, ws::MK_LBUTTON, at(layout.buttons[0]));
    ws::send_message(window, ws::WM_LBUTTONUP, 0, at(layout.buttons[1]));
    // The messages have been handled by the time send_message returns, so an outcome would already
    // be there.
    EXPECT_FALSE(receiver->try_take().has_value());
    ws::send_message(window, ws::WM_LBUTTONDOWN, ws::MK_LBUTTON, at(layout.buttons[1]));
    ws::send_message(window, ws::WM_LBUTTONUP, 0, at(layout.buttons[1]));
    EXPECT_EQ(await_banner_choice(*receiver), BannerEvent::action("consent", "allow"));
    // Fading out, the window takes no second click.
    ws::send_message(window, ws::WM_LBUTTONDOWN, ws::MK_LBUTTON, at(layout.buttons[0]));
    ws::send_message(window, ws::WM_LBUTTONUP, 0, at(layout.buttons[0]));
    // The window goes away only once the fade has run its time on the manual clock.
    EXPECT_TRUE(eventually([&] {
        clock->advance(milliseconds(20));
        return !ws::is_window(window);
    }));
}

TEST_F(BannerWindowFlowTest, ABannerWithoutActionsTimesOutOnTheWindowSystemsClock) {
    // With neither actions nor a time-out set, the default of 5 s applies, which is at least fifty
    // of the 100 ms steps below.
    DesktopBannerRequest request;
    request.id = "consent";
    request.title = "Saved";
    auto receiver = show_desktop_banner(request);
    ASSERT_TRUE(receiver.has_value());
    ASSERT_TRUE(eventually([&] { return banner_window() != ws::Hwnd::Null; }));
    ASSERT_TRUE(eventually([&] {
        clock->advance(milliseconds(100));
        return receiver->try_take().has_value();
    }));
    // The loop has already seen the outcome through try_take, so this second call relies on it
    // staying in the receiver after being read.
    EXPECT_EQ(receiver->try_take(), BannerEvent::timeout("consent"));
}

}  // namespace
}  // namespace orvane::platform
