// The development-service mark: its label, its size and place, and its pixels
// on composed frames at 96 and 144 DPI.
#include "host/dev_mark.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// The label joins "DEV", when the service is in use and not unmarked, with the port from the
// address. With neither part there is no label, and so no mark.
TEST(DevMarkLabel, PortsAndFlags) {
    struct Case {
        const char* url;
        // In the order the inputs take them. Runner mode overrides the rest; unmarked drops just
        // the word, so a port still shows.
        bool in_use, unmarked, runner;
        std::optional<std::string> label;
    };
    // The port has to be a number of at most 65535 in the authority of a ws or wss address. A
    // leading plus is accepted; a bad port is left out without losing "DEV".
    const Case cases[] = {
        {"ws://localhost:5173/dev?x=1", true, false, false, "DEV 5173"},
        {"wss://dev.example.test/socket", true, false, false, "DEV"},
        {"wss://dev.example.test/socket", false, false, false, std::nullopt},  // no port, no DEV: no mark
        {"ws://h:5173", false, false, false, "5173"},
        {"ws://h:5173", true, true, false, "5173"},
        {"ws://h:+8080/", true, false, false, "DEV 8080"},
        {"ws://h:+/", true, false, false, "DEV"},
        {"ws://h:-1/", true, false, false, "DEV"},
        {"ws://h:65536", true, false, false, "DEV"},  // overflow is no port
        {"ws://h/a:99", true, false, false, "DEV"},   // a colon after the authority is no port
        {"http://h:80", false, false, false, std::nullopt},
        {"ws://localhost:5173", true, false, true, std::nullopt},  // runner mode hides it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dev_mark_label({std::string(c.url), c.in_use, c.unmarked, c.runner}), c.label) << c.url;
    }
    // Without an address there is no port to show, so the label depends on the use alone.
    EXPECT_EQ(dev_mark_label({std::nullopt, true, false, false}), "DEV");
    EXPECT_EQ(dev_mark_label({std::nullopt, false, false, false}), std::nullopt);
}

// The mark sits in the window's lower right corner. Its width depends on the label, and its size
// and margin scale with the DPI.
TEST(DevMarkRect, SizeAndPlaceFollowTheDpi) {
    const ws::Rect window{100, 100, 1100, 900};
    // "DEV 5173": 8 characters, px(114) wide; px(22) high; 16 DIP inside the corner.
    EXPECT_EQ(dev_mark_rect(window, 96, "DEV 5173"), (ws::Rect{1100 - 16 - 114, 900 - 16 - 22, 1100 - 16, 900 - 16}));
    // At 144 DPI the lengths grow by 1.5: margin 16 to 24, width 114 to 171, height 22 to 33.
    EXPECT_EQ(dev_mark_rect(window, 144, "DEV 5173"), (ws::Rect{1100 - 24 - 171, 900 - 24 - 33, 1100 - 24, 900 - 24}));
    EXPECT_EQ(dev_mark_rect(window, 96, "DEV")->width(), 58);
    EXPECT_EQ(dev_mark_rect(window, 144, "DEV")->width(), 87);
    // Both sides of the window must be at least 200 pixels at 96 DPI; 199 on either one gives no
    // rectangle.
    EXPECT_FALSE(dev_mark_rect(ws::Rect{0, 0, 199, 600}, 96, "DEV"));
    EXPECT_FALSE(dev_mark_rect(ws::Rect{0, 0, 600, 199}, 96, "DEV"));
    EXPECT_TRUE(dev_mark_rect(ws::Rect{0, 0, 200, 200}, 96, "DEV"));
}

// Fixes the mark's inputs for the test, so the label is "DEV 5173" unless a test sets others.
class DevMarkWindowTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_dev_mark_inputs_for_tests(DevMarkInputs{"ws://localhost:5173/app", true, false, false});
    }
    void TearDown() override {
        // The inputs outlive the test object, so they are cleared here to keep them out of later
        // tests.
        set_dev_mark_inputs_for_tests(std::nullopt);
        WinsysTest::TearDown();
    }
    // A window's mark is its record: none reaches the next test's window of the same handle.
    OwnWindowHost own_windows_;
};

TEST_F(DevMarkWindowTest, ComposedPillAt96And144Dpi) {
    for (const std::uint32_t dpi : {96u, 144u}) {
        // The DPI is set before the window is made, so the window and its mark are laid out for it
        // from the start.
        ws::set_monitors({{ws::Rect{0, 0, 1920, 1080}, ws::Rect{0, 0, 1920, 1040}, dpi, true, "m"}});
        const auto host = make_window(ws::Rect{100, 100, 900, 700});
        // These windows come from the fixture, so the test asks for the update itself after each
        // change.
        update_dev_service_mark(host_window_of(host));
        const auto mark = dev_service_mark(host);
        ASSERT_TRUE(mark) << dpi;
        // Compared with the whole mask, so each of the style bits has to be set, not just one.
        EXPECT_EQ(ws::ex_style(*mark) & kDevMarkExStyle, kDevMarkExStyle);
        EXPECT_EQ(ws::window_text(*mark), "Orvane Dev");
        EXPECT_EQ(ws::owner(*mark), host);
        // Scales a length from 96 DPI and rounds half up: at 144, px(3) is (432 + 48) / 96 = 5.
        const auto px = [&](int v) { return int((dpi * v + 48) / 96); };
        // At 96 DPI this is {770, 662, 884, 684} on the screen.
        const ws::Rect want{900 - px(16) - px(114), 700 - px(16) - px(22), 900 - px(16), 700 - px(16)};
        EXPECT_EQ(ws::window_rect(*mark), want) << dpi;

        auto frame = ws::compose_window(host);
        ASSERT_TRUE(frame);
        // Frame pixels are relative to the host window.
        const int ox = want.left - 100, oy = want.top - 100;
        const int w = want.width(), h = want.height();
        // The pill's body right of the label, mid-height: RGB(198, 40, 40) opaque.
        const auto body = frame->at(ox + w - px(3), oy + h / 2);
        // The mask removes the alpha byte, so just the colour is compared.
        EXPECT_EQ(body & 0xFFFFFF, kDevMarkColor) << std::hex << body << " at " << dpi;
        // The dot centre is white.
        const auto dot = frame->at(ox + px(8) + px(6) / 2, oy + h / 2);
        // The dot starts px(8) from the left edge and is px(6) wide; half of that reaches its
        // centre.
        EXPECT_EQ(dot & 0xFFFFFF, 0xFFFFFFu) << std::hex << dot << " at " << dpi;
        // The rounded corner leaves the window's own background at the very corner.
        EXPECT_NE(frame->at(ox, oy) & 0xFFFFFF, kDevMarkColor);
        // The label is drawn white between px(18) and width - px(8).
        int white = 0;
        for (int y = oy; y < oy + h; ++y)
            for (int x = ox + px(18); x < ox + w - px(8); ++x)
                if ((frame->at(x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
        // A count of white pixels shows that text was drawn without depending on the exact shape
        // of the letters.
        EXPECT_GT(white, 10) << dpi;
        // Just outside the mark is the host window.
        EXPECT_NE(frame->at(ox + w + 1, oy + h / 2) & 0xFFFFFF, kDevMarkColor);

        // The same size only moves; a new label width makes a new window.
        (void)ws::move_window(host, 50, 50, 800, 600);
        update_dev_service_mark(host_window_of(host));
        // The same handle: the mark's window was moved along, not made again.
        EXPECT_EQ(dev_service_mark(host), mark);
        set_dev_mark_inputs_for_tests(DevMarkInputs{"wss://h/", true, false, false});
        update_dev_service_mark(host_window_of(host));
        ASSERT_TRUE(dev_service_mark(host));
        // Without a port the label is "DEV", which needs px(58) instead of px(114).
        EXPECT_EQ(ws::window_rect(*dev_service_mark(host)).width(), px(58));
        // Puts the usual inputs back for the loop's pass at the next DPI.
        set_dev_mark_inputs_for_tests(DevMarkInputs{"ws://localhost:5173/app", true, false, false});
        remove_dev_service_mark(host_window_of(host));
        EXPECT_FALSE(ws::is_window(*mark));
        (void)ws::destroy_window(host);
    }
}

// Walks one window through the states that take the mark away and bring it back; an update must
// remove an existing mark as well as add one.
TEST_F(DevMarkWindowTest, HiddenSmallOwnedAndRunnerWindowsHaveNoMark) {
    const auto host = make_window(ws::Rect{0, 0, 199, 400});
    update_dev_service_mark(host_window_of(host));
    EXPECT_FALSE(dev_service_mark(host)) << "199 pixels wide";
    (void)ws::move_window(host, 0, 0, 200, 400);
    update_dev_service_mark(host_window_of(host));
    EXPECT_TRUE(dev_service_mark(host)) << "200 pixels wide";

    ws::show_window(host, ws::SW_MINIMIZE);
    update_dev_service_mark(host_window_of(host));
    EXPECT_FALSE(dev_service_mark(host)) << "minimised";
    ws::show_window(host, ws::SW_RESTORE);
    update_dev_service_mark(host_window_of(host));
    EXPECT_TRUE(dev_service_mark(host)) << "restored";

    // A popup owned by the host window, large enough for a mark, gets none because it has an
    // owner.
    const auto owned = make_window(ws::Rect{0, 0, 600, 600}, ws::WS_POPUP | ws::WS_VISIBLE, host);
    update_dev_service_mark(host_window_of(owned));
    EXPECT_FALSE(dev_service_mark(owned));

    // The host had its mark a moment ago, so this also shows that switching to runner mode removes
    // it.
    set_dev_mark_inputs_for_tests(DevMarkInputs{"ws://localhost:5173/app", true, false, true});
    update_dev_service_mark(host_window_of(host));
    EXPECT_FALSE(dev_service_mark(host)) << "runner mode";
}

// Uses a real host window on its own thread and makes no update call: showing, moving and hiding
// the window must keep the mark right by themselves. Without the fixture, the test sets and clears
// the inputs itself.
TEST(DevMarkHostWindow, ShowingAndMovingAHostWindowKeepsItsMark) {
    using namespace std::chrono_literals;
    set_dev_mark_inputs_for_tests(DevMarkInputs{"ws://localhost:5173/app", true, false, false});
    auto window = create_host_window("app.devmark:pages/index#1");
    ASSERT_TRUE(window) << window.error();
    const auto hwnd = to_hwnd(*window);
    // Runs a function on the window's thread and waits until it has finished, so the test can then
    // read what the function stored.
    auto on_window_thread = [&](auto fn) {
        std::atomic<bool> done = false;
        // The comma runs fn first and sets the flag after it, so the flag means that the work is
        // done.
        EXPECT_TRUE(post_window_task(*window, [&] { fn(), done = true; }));
        EXPECT_TRUE(ostrel::testing::eventually([&] { return done.load(); })) << "the window's thread did not run the task";
    };
    std::optional<ws::Rect> mark_rect;
    on_window_thread([&] {
        (void)ws::move_window(hwnd, 10, 10, 600, 400);
        ws::show_window(hwnd, ws::SW_SHOW);
        // If there is no mark the rectangle stays empty, and the comparison below fails.
        if (auto mark = dev_service_mark(hwnd)) mark_rect = ws::window_rect(*mark);
    });
    // The window's lower right corner is (10 + 600, 10 + 400) = (610, 410), so the mark is {480,
    // 372, 594, 394}.
    EXPECT_EQ(mark_rect, (ws::Rect{610 - 16 - 114, 410 - 16 - 22, 610 - 16, 410 - 16})) << "shown with the window";
    on_window_thread([&] {
        (void)ws::move_window(hwnd, 20, 20, 600, 400);
        // Emptied first, so the rectangle from before the move cannot stand in for a missing mark.
        mark_rect.reset();
        if (auto mark = dev_service_mark(hwnd)) mark_rect = ws::window_rect(*mark);
    });
    EXPECT_EQ(mark_rect, (ws::Rect{620 - 16 - 114, 420 - 16 - 22, 620 - 16, 420 - 16})) << "moved with the window";
    std::optional<ws::Hwnd> mark;
    on_window_thread([&] {
        // The handle is taken before the window is hidden, because afterwards there is no mark to
        // ask for.
        mark = dev_service_mark(hwnd);
        ws::show_window(hwnd, ws::SW_HIDE);
    });
    ASSERT_TRUE(mark);
    EXPECT_FALSE(ws::is_window(*mark)) << "hidden: no mark";
    destroy_host_window(*window);
    set_dev_mark_inputs_for_tests(std::nullopt);
}

}  // namespace
}  // namespace orvane::windows
