// A page's context menu as the chrome's popup: its rows, where it opens, and
// what a pick does on the desktop's side (the clipboard) before it reaches
// the page.
#include "chrome_ui/page_context_menu.h"

#include <gtest/gtest.h>
#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <cmath>
#include <limits>

#include "chrome_ui/native_popup_menu.h"
#include "host/host_window.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;
using webview::ContextMenuItem;
using webview::ContextMenuRequest;

// The fields go in by position: kind, name, label, host-item flag, enabled. A page command carries
// a name and leaves the flag false, so swapping the two booleans would turn it into a greyed host
// item.
ContextMenuItem command(std::string name, std::string label, bool enabled = true) {
    return {ContextMenuItem::Kind::Command, std::move(name), std::move(label), false, enabled};
}
ContextMenuItem separator() { return {ContextMenuItem::Kind::Separator, {}, {}, false, true}; }
// An item of the host's own has an empty name, so the flag is what tells it from a page command.
ContextMenuItem host_item(std::string label) { return {ContextMenuItem::Kind::Command, {}, std::move(label), true, true}; }

TEST(PageMenuRows, OneRowPerItemGreyedWhereThePageDoesNotAllowIt) {
    const std::vector<ContextMenuItem> items{host_item("Refresh"),
                                             separator(),
                                             command("cut", "Cut", false),
                                             command("paste", "Paste"),
                                             {ContextMenuItem::Kind::Submenu, "more", "More", false, true}};
    // The separator keeps a row of its own, so row numbers equal item indices, which the picks
    // further down rely on. The submenu item is enabled, yet its row is expected greyed.
    const std::vector<rt::PopupMenuItem> rows{{"Refresh", true}, rt::popup_separator(), {"Cut", false},
                                              {"Paste", true},   {"More", false}};
    EXPECT_EQ(page_menu_rows(items), rows);
}

TEST(PageMenuPoint, ThePointerOrThePagePointOnTheScreen) {
    const ws::Point pointer{700, 500}, parent{100, 50};
    // Traced for "placed and scaled": the parent at (100, 50), plus the view's place (10, 40),
    // plus the page point (20, 10) times 1.5, gives (140, 105). "unplaced" adds the page point
    // unscaled and rounds to nearest, so 60.6 becomes 61. In the last case neither the NaN nor the
    // huge coordinate adds anything, which leaves the view's corner at (110, 90).
    struct Case {
        const char* what;
        bool at_pointer;
        double x, y;
        std::optional<PageViewPlace> place;
        ws::Point expected;
    } cases[] = {
        {"pointer", true, 20, 10, PageViewPlace{{10, 40}, 1.5}, pointer},
        {"placed and scaled", false, 20, 10, PageViewPlace{{10, 40}, 1.5}, {100 + 10 + 30, 50 + 40 + 15}},
        {"unplaced", false, 20.4, 10.6, std::nullopt, {120, 61}},
        {"not a number", false, std::numeric_limits<double>::quiet_NaN(), 1e300, PageViewPlace{{10, 40}, 2.0},
         {110, 90}},
    };
    for (const auto& c : cases) {
        ContextMenuRequest request;
        request.at_pointer = c.at_pointer;
        request.x = c.x;
        request.y = c.y;
        EXPECT_EQ(page_menu_point(request, pointer, parent, c.place), c.expected) << c.what;
    }
}

class PageContextMenuTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        owner = make_window({0, 0, 800, 600});
    }
    void TearDown() override {
        webview::install_context_menu_presenter(nullptr);
        WinsysTest::TearDown();
    }

    // A menu opened from the keyboard at (30, 40) of the page, recording picks.
    ContextMenuRequest request() {
        ContextMenuRequest r;
        r.webtag = "ov-page-1";
        r.parent = to_handle(owner);
        // Picks report positions in this list: 0 Refresh, 1 separator, 2 cut, 3 copy, 4 paste, 5
        // the greyed "Select all".
        r.items = {host_item("Refresh"), separator(), command("cut", "Cut"), command("copy", "Copy"),
                   command("paste", "Paste"), command("selectAll", "Select all", false)};
        r.at_pointer = false;
        r.x = 30;
        r.y = 40;
        r.selection = "picked words";
        // The callback holds its own share of the vector rather than the fixture, so copies of the
        // request all record into the same list.
        r.chosen = [picks = picks](std::size_t index, std::string text) { picks->emplace_back(index, std::move(text)); };
        return r;
    }
    // Queues a click on row `row` once the menu is up (it runs inside the menu's wait).
    void click_row_then(std::size_t row, const ContextMenuRequest& shown) {
        // The task must be queued before the menu is presented, because presenting returns only
        // when the menu has closed. It takes the rows by value and so does not depend on the
        // request staying alive.
        ws::post_thread_task(ws::current_thread_id(), [row, rows = page_menu_rows(shown.items)] {
            const auto menu = shown_popup_menu();
            ASSERT_TRUE(menu);
            // The owner sits at the screen's origin, so the page point (30, 40) is also the menu's
            // corner.
            EXPECT_EQ(ws::window_rect(*menu).left, 30);
            EXPECT_EQ(ws::window_rect(*menu).top, 40);
            // Laid out from (0, 0), the row rectangles are relative to the menu itself, which is
            // what the mouse messages below carry. The click goes to the row's centre.
            const auto layout = popup_menu_layout(rows, {0, 0}, {0, 0, 1920, 1080});
            ASSERT_LT(row, layout.rows.size());
            const auto& r = layout.rows[row];
            const auto at = ws::make_lparam(r.left + r.width() / 2, r.top + r.height() / 2);
            ws::send_message(*menu, ws::WM_LBUTTONDOWN, 0, at);
            ws::send_message(*menu, ws::WM_LBUTTONUP, 0, at);
            // A greyed row keeps the menu open: it goes with Escape.
            if (ws::is_window(*menu)) ws::send_message(*menu, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0);
        });
    }

    ws::Hwnd owner = ws::Hwnd::Null;
    std::shared_ptr<std::vector<std::pair<std::size_t, std::string>>> picks =
        std::make_shared<std::vector<std::pair<std::size_t, std::string>>>();
};

TEST_F(PageContextMenuTest, CopyAndCutFillTheClipboardPasteTakesItsTextAndGreyedItemsDoNothing) {
    const auto shown = request();
    click_row_then(3, shown);  // copy
    present_page_context_menu(shown);
    EXPECT_EQ(ws::clipboard_text(), "picked words");

    // This text differs from the selection, so the pick can show that paste delivers the clipboard
    // and not the selected words.
    ASSERT_TRUE(ws::set_clipboard_text("from the desktop"));
    click_row_then(4, shown);  // paste
    present_page_context_menu(shown);

    auto cut = request();
    // A new selection makes the check below conclusive: the clipboard still holds "from the
    // desktop" until cut replaces it.
    cut.selection = "cut words";
    click_row_then(2, cut);
    present_page_context_menu(cut);
    EXPECT_EQ(ws::clipboard_text(), "cut words");

    click_row_then(5, shown);  // greyed select all
    present_page_context_menu(shown);
    click_row_then(1, shown);  // separator
    present_page_context_menu(shown);

    // Copy and cut report empty text because their words went to the clipboard, and paste alone
    // carries text. Rows 5 and 1 leave no entry.
    const std::vector<std::pair<std::size_t, std::string>> expected{{3, ""}, {4, "from the desktop"}, {2, ""}};
    EXPECT_EQ(*picks, expected);
}

TEST_F(PageContextMenuTest, TheInstalledPresenterShowsTheMenuOnTheParentsThread) {
    install_page_context_menus();
    const auto shown = request();
    // Here the click can be queued after the request to show, because the presenter posts the menu
    // to the parent's thread. The pump below opens it, and the menu's own wait then runs the
    // click.
    webview::show_context_menu(shown);
    click_row_then(0, shown);  // the host's item
    ws::pump_pending();
    // A parent that is gone shows nothing.
    auto orphan = request();
    orphan.parent = to_handle(static_cast<ws::Hwnd>(0x7777));
    webview::show_context_menu(orphan);
    ws::pump_pending();
    EXPECT_FALSE(shown_popup_menu());
    // One entry proves both halves: the host's item was reported at index 0, and the orphaned
    // request added nothing.
    const std::vector<std::pair<std::size_t, std::string>> expected{{0, ""}};
    EXPECT_EQ(*picks, expected);
}

}  // namespace
}  // namespace orvane::windows
