// The shell notice: its size and place over the owner, its picture on a
// composed frame, one notice per owner, the click and the three-second timer.
#include "chrome_ui/shell_notice.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_test_dpi.h"
#include "host/host_window.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// At 96 dpi the width is the client width less 24 on either side, capped at 380 and refused below
// 220. The height is 88, so the 268 x 136 row runs from 24 to 112 and just keeps 24 free below it;
// one pixel less in height or width gives no rectangle.
TEST(ShellNoticeRect, SizeConditionWidthAndPlace) {
    ChromeTestDpi dpi(96);
    struct Row {
        std::int32_t w, h;
        std::optional<ws::Rect> rect;
    };
    const Row rows[] = {
        {267, 600, std::nullopt},                     // 267 - 48 = 219 is too narrow
        {600, 135, std::nullopt},                     // too low
        {268, 136, ws::Rect{24, 24, 244, 112}},       // 220 wide; 44 clamped to 136 - 112
        {428, 600, ws::Rect{24, 44, 404, 132}},       // 380 wide from 428 on
        {1000, 700, ws::Rect{310, 44, 690, 132}},     // centred
        {1001, 700, ws::Rect{310, 44, 690, 132}},     // (1001 - 380) / 2 towards zero
    };
    for (const auto& r : rows) EXPECT_EQ(shell_notice_rect(r.w, r.h), r.rect) << r.w << "x" << r.h;
    // The top is 44 at 96 dpi, which is 32 + 12. At 192 dpi the 32 doubles to 64 while the 12
    // stays as it is, so the top must not be found by doubling 44.
    ChromeTestDpi twice(192);
    EXPECT_EQ(shell_notice_rect(1000, 700)->top, 76);  // 64 + 12
}

class ShellNoticeTest : public ws::testing::WinsysTest {
protected:
    // Notices belong to their owners, so they are dismissed before the base class tears the
    // windows down. The list is not pruned during a test: dismissal also runs for owners that have
    // no notice, and for one whose window the test has already destroyed.
    void TearDown() override {
        for (ws::Hwnd owner : owners) dismiss_shell_notice(to_handle(owner));
        WinsysTest::TearDown();
    }
    // Records the window as well as making it, so that the teardown can dismiss its notice. Make
    // owners through this method rather than with make_window directly.
    WindowHandle owner_at(ws::Rect r) {
        owners.push_back(make_window(r));
        return to_handle(owners.back());
    }
    std::vector<ws::Hwnd> owners;
    OwnWindowHost own_windows;
};

TEST_F(ShellNoticeTest, ShownNonActivatingAtTheTopCentreWithItsPicture) {
    ChromeTestDpi dpi(96);
    const auto owner = owner_at({100, 50, 700, 450});
    show_shell_notice(owner, "Sidebar Pins", "The sidebar is full. Unpin an item before adding another.");
    const auto notice = shell_notice_of(owner);
    ASSERT_TRUE(notice);
    const ws::Hwnd n = to_hwnd(*notice);
    EXPECT_EQ(ws::class_name(n), kShellNoticeClass);
    EXPECT_TRUE(ws::is_window_visible(n));
    EXPECT_EQ(ws::owner(n), to_hwnd(owner));
    // The mask picks out the three required styles, so further extended styles would not fail the
    // test.
    EXPECT_EQ(ws::ex_style(n) & (ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW),
              ws::WS_EX_NOACTIVATE | ws::WS_EX_LAYERED | ws::WS_EX_TOOLWINDOW);
    // (600 - 380) / 2 = 110 and 44 below the client top, 380 × 88.
    EXPECT_EQ(ws::window_rect(n), (ws::Rect{210, 94, 590, 182}));
    // MA_NOACTIVATE keeps the activation where it is without discarding the mouse message, so a
    // click can still reach the notice and dismiss it.
    EXPECT_EQ(ws::send_message(n, ws::WM_MOUSEACTIVATE, 0, 0), ws::MA_NOACTIVATE);

    // The frame is in the owner's own coordinates. The notice starts at (110, 44) there, not at
    // its screen position (210, 94), and the helper below adds that offset to points given within
    // the notice.
    const auto frame = ws::compose_window(to_hwnd(owner));
    ASSERT_TRUE(frame);
    const auto palette = chrome::chrome_palette();
    auto rgb = [&](std::int32_t x, std::int32_t y) { return frame->at(110 + x, 44 + y) & 0xFFFFFFu; };
    EXPECT_EQ(ws::pixel_a(frame->at(110, 44)), 0);  // the rounded corner is transparent
    EXPECT_EQ(ws::pixel_a(frame->at(110 + 190, 44)), 255);
    EXPECT_EQ(rgb(190, 0), palette.separator);               // 1-pixel border
    EXPECT_EQ(rgb(370, 80), palette.surface_background);     // background
    EXPECT_EQ(rgb(14 + 15, 44 - 12), palette.control_background);  // the badge above its "!"
    EXPECT_EQ(rgb(14 + 2, 44), palette.surface_background);  // outside the badge circle's edge
}

// Renders the picture straight into an image, with no window or owner, so coordinates here start
// at the notice's own corner.
TEST_F(ShellNoticeTest, LongMessagesStayInTheirBoxAndEmptyOnesLeaveItBlank) {
    ChromeTestDpi dpi(96);
    const auto palette = chrome::chrome_palette();
    std::string long_message;
    // Twelve repeats are far more text than the box holds, which forces the renderer to cut the
    // message off.
    for (int i = 0; i < 12; ++i) long_message += "The sidebar is full. Unpin an item before adding another. ";
    const auto image = render_shell_notice(380, "Title", long_message, palette);
    // The text column is 56 .. 366; below the box (79 and on) only background remains.
    for (std::int32_t y = 79; y < 86; ++y)
        for (std::int32_t x = 56; x < 366; ++x) ASSERT_EQ(image.at(x, y) & 0xFFFFFFu, palette.surface_background) << x << "," << y;
    std::int32_t inked_rows = 0;
    // Counts the pixel rows that hold at least one pixel differing from the background. One line
    // of text inks at most 16 rows here, so a larger count shows that the message wrapped before
    // it was cut.
    for (std::int32_t y = 44; y < 79; ++y) {
        bool inked = false;
        for (std::int32_t x = 56; x < 366; ++x) inked |= (image.at(x, y) & 0xFFFFFFu) != palette.surface_background;
        inked_rows += inked;
    }
    EXPECT_GT(inked_rows, 16);  // more than one line of message

    // The title is still drawn, so the scan is confined to the message rows, where an empty text
    // must leave no mark.
    const auto blank = render_shell_notice(380, "Title", "", palette);
    for (std::int32_t y = 45; y < 79; ++y)
        for (std::int32_t x = 56; x < 366; ++x) ASSERT_EQ(blank.at(x, y) & 0xFFFFFFu, palette.surface_background);
}

TEST_F(ShellNoticeTest, ANewNoticeReplacesTheOwnersOldOneOthersCoexist) {
    const auto a = owner_at({0, 0, 600, 400});
    const auto b = owner_at({700, 0, 1300, 400});
    show_shell_notice(a, "one", "");
    // The handle is copied now because, after the second show, the lookup by owner answers with
    // the new notice.
    const auto first = shell_notice_of(a);
    show_shell_notice(b, "other", "");
    show_shell_notice(a, "two", "");
    ASSERT_TRUE(first);
    // The old window has to be destroyed, not merely hidden or forgotten by the lookup.
    EXPECT_FALSE(ws::is_window(to_hwnd(*first)));
    ASSERT_TRUE(shell_notice_of(a));
    EXPECT_NE(*shell_notice_of(a), *first);
    EXPECT_TRUE(shell_notice_of(b));
}

TEST_F(ShellNoticeTest, AClickOrTheTimerRemovesItAButtonPressAloneDoesNot) {
    const auto owner = owner_at({0, 0, 600, 400});
    show_shell_notice(owner, "t", "m");
    auto n = to_hwnd(*shell_notice_of(owner));
    // The press alone leaves the notice up; the release is what removes both the window and the
    // owner's entry.
    ws::send_message(n, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(5, 5));
    EXPECT_TRUE(shell_notice_of(owner));
    ws::send_message(n, ws::WM_LBUTTONUP, 0, ws::make_lparam(5, 5));
    EXPECT_FALSE(shell_notice_of(owner));
    EXPECT_FALSE(ws::is_window(n));

    show_shell_notice(owner, "t", "m");
    n = to_hwnd(*shell_notice_of(owner));
    // Time comes from the fixture's clock, so nothing sleeps. 2999 ms must leave the notice
    // standing and the next 1 ms reaches 3000. Pumping after each step is needed for a due timer
    // to be handled.
    clock->advance(std::chrono::milliseconds(2999));
    ws::pump_pending();
    EXPECT_TRUE(ws::is_window(n));
    clock->advance(std::chrono::milliseconds(1));
    ws::pump_pending();
    EXPECT_FALSE(ws::is_window(n));
    EXPECT_FALSE(shell_notice_of(owner));
}

TEST_F(ShellNoticeTest, PostedToTheOwnersThreadUnlessBlankOrTooSmall) {
    const auto owner = owner_at({0, 0, 600, 400});
    // Both texts consist of white space, so nothing is shown even after pumping. In the next call
    // the title is empty too, but one text with content is enough.
    post_shell_notice(owner, "  ", "\t");
    ws::pump_pending();
    EXPECT_FALSE(shell_notice_of(owner));
    post_shell_notice(owner, "", "message only");
    EXPECT_FALSE(shell_notice_of(owner));  // not before the owner's thread runs it
    ws::pump_pending();
    EXPECT_TRUE(shell_notice_of(owner));

    // The client is 267 wide, which leaves 219 for the notice, one less than the minimum. The show
    // is direct, so no pumping is needed before the check.
    const auto small = owner_at({0, 500, 267, 900});
    show_shell_notice(small, "t", "m");
    EXPECT_FALSE(shell_notice_of(small));
}

// The owner goes without a dismissal first. Its entry must go with it, or a lookup would answer
// with a notice whose owner no longer exists.
TEST_F(ShellNoticeTest, DestroyingTheOwnerClearsItsEntry) {
    const auto owner = owner_at({0, 0, 600, 400});
    show_shell_notice(owner, "t", "m");
    ASSERT_TRUE(shell_notice_of(owner));
    ASSERT_TRUE(ws::destroy_window(to_hwnd(owner)));
    EXPECT_FALSE(shell_notice_of(owner));
}

}  // namespace
}  // namespace orvane::windows
