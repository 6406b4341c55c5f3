// A page's popups as windows of ours above the window showing the page, with
// no browser: the engine hands one popup to every content showing the view
// (a hidden host window keeps one too), sharing its picture.
#include "page_popups.h"

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/webview/command.h>

namespace ostrel::winsys::testing {
namespace {

constexpr std::uint32_t kRed = 0xFFC02020u, kBlue = 0xFF2020C0u;

// The popup's one picture, of one colour, as the engine hands it on.
orvane::webview::ScreencastPopup popup_of(std::uint32_t colour) {
    orvane::webview::ScreencastPopup p;
    p.id = 7;
    p.x = 5;
    p.y = 5;
    p.width = 20;
    p.height = 10;
    p.shown = true;
    p.pixels = std::make_shared<orvane::webview::DisplayFrame>(
        orvane::webview::DisplayFrame{20, 10, std::vector<std::uint32_t>(200, colour)});
    return p;
}

// The colour of the popup window owned by `owner`; 0 when it has none.
std::uint32_t mirror_colour(Hwnd owner) {
    for (Hwnd h : top_level_windows()) {
        if (winsys::owner(h) != owner) continue;
        auto image = compose_window(h);
        if (!image || image->empty()) return 0;
        return image->pixels[0];
    }
    return 0;
}

class PagePopupsTest : public WinsysTest {};

TEST_F(PagePopupsTest, EveryContentTheSharedPictureReachesShowsEachOfItsPictures) {
    const Hwnd first = make_window(Rect::from_xywh(100, 100, 300, 200));
    const Hwnd second = make_window(Rect::from_xywh(500, 100, 300, 200));
    PagePopups on_first(first), on_second(second);
    // Each has seen the person's pointer over its page, so each shows the popup.
    ContentPointerEvent move;
    move.x = 10;
    move.y = 10;
    on_first.pointer_seen(move, Point{110, 110});
    on_second.pointer_seen(move, Point{510, 110});

    for (const std::uint32_t colour : {kRed, kBlue}) {
        const auto popup = popup_of(colour);
        on_first.show(popup);
        on_second.show(popup);
        pump_pending();
        EXPECT_EQ(mirror_colour(first), colour) << std::hex << colour;
        EXPECT_EQ(mirror_colour(second), colour) << std::hex << colour << ": the second content's picture was taken";
    }
}

}  // namespace
}  // namespace ostrel::winsys::testing
