// A page's popups as windows of ours above the window showing the page, with
// no browser: the engine hands one popup to every content showing the view
// (a hidden host window keeps one too), sharing its picture; what a menu
// pressed on the browser's display is let go when it closes.
#include "page_popups.h"

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/webview/command.h>

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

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

// The colour of the popup window shown for `owner`; 0 when it has none.
std::uint32_t mirror_colour(Hwnd owner) {
    for (Hwnd h : top_level_windows()) {
        if (winsys::owner(h) != owner || !is_window_visible(h)) continue;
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

class RecordingInput final : public orvane::webview::PopupInput {
public:
    void pointer(std::int32_t, std::int32_t, int button, bool press) override {
        if (button == 0) return;
        std::lock_guard lock(mutex);
        seen.push_back(fmt::format("button {} {}", button, press ? "down" : "up"));
    }
    void key(std::uint32_t keysym, bool press) override {
        std::lock_guard lock(mutex);
        seen.push_back(fmt::format("key {:x} {}", keysym, press ? "down" : "up"));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// The popup window shown for `owner`.
Hwnd mirror_of(Hwnd owner) {
    for (Hwnd h : top_level_windows())
        if (winsys::owner(h) == owner && is_window_visible(h)) return h;
    return Hwnd::Null;
}

std::size_t owned_windows(Hwnd owner) {
    std::size_t n = 0;
    for (Hwnd h : top_level_windows()) n += winsys::owner(h) == owner;
    return n;
}

// Escape closes the browser's menu at its key-down: the mirror is gone before
// the key-up, which goes to the page, and the key stayed down on the browser's
// display, where no page's menu opened again.
TEST_F(PagePopupsTest, AMenuThatClosesLetsGoOfTheKeysAndButtonsItPressed) {
    const Hwnd window = make_window(Rect::from_xywh(100, 100, 300, 200));
    PagePopups popups(window);
    auto input = std::make_shared<RecordingInput>();
    for (const bool by_key : {true, false}) {
        ContentPointerEvent press;
        press.kind = ContentPointerEvent::Kind::Down;
        press.button = ContentPointerEvent::Button::Right;
        press.x = 10;
        press.y = 10;
        popups.pointer_seen(press, Point{110, 110});
        auto popup = popup_of(kRed);
        popup.input = input;
        popups.show(popup);
        pump_pending();
        const Hwnd mirror = mirror_of(window);
        ASSERT_NE(mirror, Hwnd::Null);
        if (by_key) (void)send_message(mirror, WM_KEYDOWN, VK_ESCAPE, 0);
        else (void)send_message(mirror, WM_LBUTTONDOWN, MK_LBUTTON, make_lparam(4, 4));
        popup.shown = false;
        popups.show(popup);
        pump_pending();
        ASSERT_EQ(mirror_of(window), Hwnd::Null);
        if (by_key) EXPECT_EQ(input->taken(), (std::vector<std::string>{"key ff1b down", "key ff1b up"}));
        else EXPECT_EQ(input->taken(), (std::vector<std::string>{"button 1 down", "button 1 up"}));
    }
}

// A closed popup's window is kept hidden for the next one, which shows only
// its own picture, place and size there; the popups' windows go with them.
TEST_F(PagePopupsTest, TheNextPopupShowsItselfInTheWindowTheLastOneLeft) {
    const Hwnd window = make_window(Rect::from_xywh(100, 100, 300, 200));
    {
        PagePopups popups(window);
        ContentPointerEvent move;
        move.x = 10;
        move.y = 10;
        popups.pointer_seen(move, Point{110, 110});
        auto first = popup_of(kRed);
        popups.show(first);
        pump_pending();
        ASSERT_NE(mirror_of(window), Hwnd::Null);
        first.shown = false;
        popups.show(first);
        pump_pending();
        EXPECT_EQ(mirror_of(window), Hwnd::Null);

        auto next = popup_of(kBlue);
        next.id = 8;
        next.x = 40;
        next.y = 30;
        next.width = 30;
        next.height = 12;
        next.pixels = std::make_shared<orvane::webview::DisplayFrame>(
            orvane::webview::DisplayFrame{30, 12, std::vector<std::uint32_t>(360, kBlue)});
        popups.show(next);
        pump_pending();
        const Hwnd mirror = mirror_of(window);
        ASSERT_NE(mirror, Hwnd::Null);
        EXPECT_EQ(owned_windows(window), 1u);
        EXPECT_EQ(mirror_colour(window), kBlue);
        // The page's layer lies at (100, 100) on the screen.
        EXPECT_EQ(window_rect(mirror), Rect::from_xywh(140, 130, 30, 12));
    }
    pump_pending();
    EXPECT_EQ(owned_windows(window), 0u);
}

}  // namespace
}  // namespace ostrel::winsys::testing
