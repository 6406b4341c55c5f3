// Chrome popup menus as our own popup windows: rows and placement on the work
// area, a click or Enter choosing, Escape or a click elsewhere dismissing
// without a callback, and the presenter the chrome reaches them through.
#include "chrome_ui/native_popup_menu.h"

#include <gtest/gtest.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_test_dpi.h"
#include "host/host_window.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;

std::vector<rt::PopupMenuItem> menu_items() {
    return {{"Save & close", true, true, false, rt::kNoChromeIcon},
            rt::popup_separator(),
            {"Greyed", false, false, false, rt::kNoChromeIcon},
            {"Open", true, false, false, 0}};
}

TEST(PopupMenuLayout, RowsAndPlacementOnTheWorkArea) {
    ChromeTestDpi dpi(96);
    const auto items = menu_items();
    const auto at = popup_menu_layout(items, {100, 100}, {0, 0, 1920, 1040});
    ASSERT_EQ(at.rows.size(), 4u);
    EXPECT_EQ(at.rows[0].top, 4);
    EXPECT_EQ(at.rows[1], (ws::Rect{4, 32, at.window.width() - 4, 41}));
    EXPECT_EQ(at.rows[3].bottom, 97);
    EXPECT_EQ(at.window.left, 100);
    EXPECT_EQ(at.window.top, 100);
    EXPECT_EQ(at.window.height(), 101);
    EXPECT_GE(at.window.width(), 160);
    // Near the corner it opens left of and above the point.
    const auto corner = popup_menu_layout(items, {1900, 1030}, {0, 0, 1920, 1040});
    EXPECT_EQ(corner.window.right, 1900);
    EXPECT_EQ(corner.window.bottom, 1030);
}

class PopupMenuTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        owner = make_window({0, 0, 800, 600});
    }
    // Queues what the user does once the menu is up (it runs inside the menu's wait).
    void then(std::function<void(ws::Hwnd menu, const PopupMenuLayout& layout)> act) {
        ws::post_thread_task(ws::current_thread_id(), [act = std::move(act)] {
            const auto menu = shown_popup_menu();
            ASSERT_TRUE(menu);
            act(*menu, popup_menu_layout(menu_items(), {200, 150}, {0, 0, 1920, 1080}));
        });
    }
    static void click(ws::Hwnd menu, ws::Point p) {
        ws::send_message(menu, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(p.x, p.y));
        ws::send_message(menu, ws::WM_LBUTTONUP, 0, ws::make_lparam(p.x, p.y));
    }
    static ws::Point centre(const ws::Rect& r) { return {r.left + r.width() / 2, r.top + r.height() / 2}; }
    rt::PopupMenuRequest request() { return {to_handle(owner), 200, 150, menu_items(), nullptr}; }
    ws::Hwnd owner = ws::Hwnd::Null;
};

TEST_F(PopupMenuTest, AClickOnAnEntryChoosesItSeparatorsAndGreyedEntriesDoNot) {
    then([](ws::Hwnd menu, const PopupMenuLayout& layout) {
        EXPECT_EQ(ws::window_rect(menu), layout.window);
        EXPECT_TRUE(ws::is_window_visible(menu));
        click(menu, centre(layout.rows[1]));  // separator
        click(menu, centre(layout.rows[2]));  // greyed
        EXPECT_TRUE(ws::is_window(menu));
        click(menu, centre(layout.rows[3]));
    });
    EXPECT_EQ(track_native_popup_menu(request()), 3u);
    EXPECT_FALSE(shown_popup_menu());
}

TEST_F(PopupMenuTest, EscapeAndClicksElsewhereDismissKeysMoveAndEnterChooses) {
    then([](ws::Hwnd menu, const PopupMenuLayout&) { ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0); });
    EXPECT_EQ(track_native_popup_menu(request()), std::nullopt);
    then([](ws::Hwnd menu, const PopupMenuLayout& layout) { click(menu, {layout.window.width() + 5, 5}); });
    EXPECT_EQ(track_native_popup_menu(request()), std::nullopt);
    // Down from nothing: the first entry; again: past the separator and the greyed one.
    then([](ws::Hwnd menu, const PopupMenuLayout&) {
        ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_DOWN, 0);
        ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_DOWN, 0);
        ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_RETURN, 0);
    });
    EXPECT_EQ(track_native_popup_menu(request()), 3u);
}

TEST_F(PopupMenuTest, ThePresenterReportsAChoiceAndNeverADismissal) {
    install_native_popup_menus();
    std::vector<std::size_t> chosen;
    auto req = request();
    req.chosen = [&](std::size_t i) { chosen.push_back(i); };
    rt::show_popup_menu(req);
    then([](ws::Hwnd menu, const PopupMenuLayout& layout) { click(menu, centre(layout.rows[0])); });
    ws::pump_pending();
    rt::show_popup_menu(req);
    then([](ws::Hwnd menu, const PopupMenuLayout&) { ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0); });
    ws::pump_pending();
    rt::install_popup_menu_presenter(nullptr);
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0}));
}

TEST(MnemonicLabel, AnAmpersandMarksTheNextLetterAndTwoAreOne) {
    struct Case {
        std::string_view label, text;
        std::optional<std::size_t> underline;
        std::optional<std::uint32_t> key;
    };
    for (const auto& c : std::vector<Case>{{"&File", "File", 0, 'F'},
                                           {"E&xit", "Exit", 1, 'X'},
                                           {"Save && &quit", "Save & quit", 7, 'Q'},
                                           {"Plain", "Plain", std::nullopt, std::nullopt},
                                           {"Trailing&", "Trailing&", std::nullopt, std::nullopt},
                                           {"&\u5173\u4e8e", "\u5173\u4e8e", 0, std::nullopt}}) {
        const auto parsed = mnemonic_label(c.label);
        EXPECT_EQ(parsed.text, c.text) << c.label;
        EXPECT_EQ(parsed.underline_at, c.underline) << c.label;
        EXPECT_EQ(parsed.key, c.key) << c.label;
    }
}

// A menu of the menu bar: its marked letters choose, Left and Right leave it
// for the neighbouring title, the pointer over another title opens that one.
TEST_F(PopupMenuTest, ABarMenuChoosesByLetterAndMovesToItsNeighbours) {
    MenuBarContext bar{{{0, 0, 40, 30}, {40, 0, 80, 30}, {80, 0, 120, 30}}, 1};
    auto req = request();
    req.items = {{"&Open", true}, {"E&xit", true}, {"&Greyed", false}};
    const auto keyed = [&](std::uint32_t vk) {
        then([vk](ws::Hwnd menu, const PopupMenuLayout&) { ws::send_message(menu, ws::WM_KEYDOWN, vk, 0); });
        return track_menu_bar_popup(req, bar);
    };
    EXPECT_EQ(keyed('X').chosen, 1u);
    const auto greyed = [&] {
        then([](ws::Hwnd menu, const PopupMenuLayout&) {
            ws::send_message(menu, ws::WM_KEYDOWN, 'G', 0);  // a greyed entry's letter does nothing
            ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
        });
        return track_menu_bar_popup(req, bar);
    }();
    EXPECT_EQ(greyed.chosen, std::nullopt);
    EXPECT_EQ(greyed.switch_to, std::nullopt);
    EXPECT_EQ(keyed(ws::VK_LEFT).switch_to, 0u);
    EXPECT_EQ(keyed(ws::VK_RIGHT).switch_to, 2u);
    bar.open = 2;
    EXPECT_EQ(keyed(ws::VK_RIGHT).switch_to, 0u);  // round to the first
    then([](ws::Hwnd menu, const PopupMenuLayout& layout) {
        // Over the second title, in the menu's client pixels.
        ws::send_message(menu, ws::WM_MOUSEMOVE, 0, ws::make_lparam(50 - layout.window.left, 10 - layout.window.top));
    });
    const auto hovered = track_menu_bar_popup(req, bar);
    EXPECT_EQ(hovered.switch_to, 1u);
    EXPECT_EQ(hovered.chosen, std::nullopt);
    // An ordinary popup shows an ampersand as written and has no letters.
    req.items = {{"&Open", true}};
    then([](ws::Hwnd menu, const PopupMenuLayout&) {
        ws::send_message(menu, ws::WM_KEYDOWN, 'O', 0);
        ws::send_message(menu, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
    });
    EXPECT_EQ(track_native_popup_menu(req), std::nullopt);
}

}  // namespace
}  // namespace orvane::windows
