// The compact tab switcher: the sheet and the rows that fit, its picture on a
// composed frame, and what a click on a row, a close glyph, the sheet or the
// scrim does.
#include "chrome_ui/compact_tab_switcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_test_dpi.h"
#include "host/host_window.h"
#include "orvane/windows/contract_registries.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Builds tabs numbered from 0, with the one at index presented marked. For example, (3, 1) gives
// tab-0 to tab-2 with tab-1 marked; an index of n or more marks none.
std::vector<SwitcherItem> switcher_items(std::size_t n, std::size_t presented = 0) {
    std::vector<SwitcherItem> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back({"tab-" + std::to_string(i), "Page " + std::to_string(i), i == presented});
    return items;
}

TEST(CompactSwitcherLayout, SheetHeightAndTheRowsThatFit) {
    // 20 tabs on 600 pixels: the sheet is 3/5 of the height, rows from 36 below its top
    // while they end at or before 592.
    const auto many = compact_switcher_layout(switcher_items(20), 400, 600);
    EXPECT_EQ(many.sheet, (ws::Rect{0, 240, 400, 600}));
    // The first row starts at 240 + 36 = 276 and rows are 40 high, so the seventh ends at 556. An
    // eighth would end at 596, past the limit of 592.
    ASSERT_EQ(many.rows.size(), 7u);
    EXPECT_EQ(many.rows[0].row, (ws::Rect{8, 276, 392, 316}));
    // The glyph's box is 28 square: 8 in from the row's right edge (392 - 8 = 384) and centred in
    // its height, with 6 above and below.
    EXPECT_EQ(many.rows[0].close, (ws::Rect{356, 282, 384, 310}));
    EXPECT_EQ(many.rows[6].row.bottom, 556);
    EXPECT_TRUE(many.rows[0].presented);
    EXPECT_FALSE(many.rows[1].presented);

    const auto few = compact_switcher_layout(switcher_items(3), 400, 600);
    // The content needs 172, less than the 360 that 3/5 of the window allows, so the content
    // decides the height.
    EXPECT_EQ(few.sheet.top, 600 - 172);  // 3 × 40 + 52
    EXPECT_EQ(few.rows.size(), 3u);
    // 3/5 of 50 is 30, so the minimum of 52 applies and the top would be -2 without the clamp to
    // 0. The first row would end at 76, far below the window, so none fits.
    const auto tiny = compact_switcher_layout(switcher_items(3), 400, 50);
    EXPECT_EQ(tiny.sheet.top, 0);  // at least 52 high, never above the window
    EXPECT_TRUE(tiny.rows.empty());
}

// The owner is 400 × 600 like the layout tests' window, so the same numbers hold here. Events are
// collected under the key "switcher-owner", which SetUp does not tie to the owner: a test that
// expects events must register the key itself.
class CompactSwitcherTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        owner = make_window({100, 100, 500, 700});
        register_chrome_event_handler("switcher-owner", [this](ChromeEvent e) { events.push_back(std::move(e)); });
    }
    void TearDown() override {
        remove_compact_tab_switcher(to_handle(owner));
        WinsysTest::TearDown();
    }
    // Looked up anew at each call, because toggling closes one window and opens another. Null when
    // no switcher is open.
    ws::Hwnd switcher() { return to_hwnd(compact_tab_switcher_of(to_handle(owner)).value_or(WindowHandle::Null)); }
    // The point is in the switcher's client coordinates. A button release alone counts as the
    // click, and pumping lets posted messages run before the test checks the result.
    void click(std::int32_t x, std::int32_t y) {
        ws::send_message(switcher(), ws::WM_LBUTTONUP, 0, ws::make_lparam(x, y));
        ws::pump_pending();
    }
    ws::Hwnd owner = ws::Hwnd::Null;
    std::vector<ChromeEvent> events;
    OwnWindowHost own_windows;
};

TEST_F(CompactSwitcherTest, ComposedOverTheOwnerWithScrimSheetAndPresentedRow) {
    // The pixel positions below are unscaled, so they hold at 96 DPI.
    ChromeTestDpi dpi(96);
    toggle_compact_tab_switcher(switcher_items(3, 1), to_handle(owner));
    const ws::Hwnd s = switcher();
    ASSERT_TRUE(ws::is_window(s));
    EXPECT_EQ(ws::class_name(s), kTabSwitcherClass);
    EXPECT_EQ(ws::window_rect(s), (ws::Rect{100, 100, 500, 700}));
    // The answer to WM_MOUSEACTIVATE keeps a click on the sheet from activating the switcher's
    // window.
    EXPECT_EQ(ws::send_message(s, ws::WM_MOUSEACTIVATE, 0, 0), ws::MA_NOACTIVATE);

    const auto frame = ws::compose_window(owner);
    ASSERT_TRUE(frame);
    const auto palette = chrome::chrome_palette();
    EXPECT_EQ(frame->at(200, 100), 0x59000000u);  // the scrim: black at alpha 89
    const std::int32_t top = 600 - 172;
    // At the sheet's top edge the corner pixel still has the scrim's alpha, while the middle of
    // the same edge is opaque.
    EXPECT_EQ(ws::pixel_a(frame->at(0, top)), 89);  // outside the rounded corner
    EXPECT_EQ(ws::pixel_a(frame->at(200, top)), 255);
    EXPECT_EQ(frame->at(200, top + 2) & 0xFFFFFFu, palette.surface_background);
    EXPECT_EQ(frame->at(1, 598), 0xFF000000u | palette.surface_background);  // square bottom corners
    // Row 1 (presented) is filled; row 0 is not.
    EXPECT_EQ(frame->at(12, top + 36 + 40 + 20) & 0xFFFFFFu, palette.control_background);
    EXPECT_EQ(frame->at(12, top + 36 + 20) & 0xFFFFFFu, palette.surface_background);
}

TEST_F(CompactSwitcherTest, RowAndCloseGlyphClicksBecomeChromeEvents) {
    register_window_owner_key(to_handle(owner), "switcher-owner");
    const std::int32_t top = 600 - 172;
    toggle_compact_tab_switcher(switcher_items(3), to_handle(owner));
    // x = 370 lies in the glyph's box, 356 to 384; the second click at x = 100 is left of it and
    // so counts as a click on the row.
    click(370, top + 36 + 40 + 20);  // row 1's close glyph
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(owner)));
    // The first click closed the switcher, so this toggle opens it again. Were it still open, the
    // toggle would close it and the second click would have no target.
    toggle_compact_tab_switcher(switcher_items(3), to_handle(owner));
    click(100, top + 36 + 80 + 20);  // row 2
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "browser.tab.close");
    // The text is compared whole, so the order of the keys is checked along with their values.
    EXPECT_EQ(events[0].payload->dump(), R"({"tab_id":"tab-1","compact_group":true})");
    EXPECT_EQ(events[1].name, "browser.tab.click");
    EXPECT_EQ(events[1].payload->dump(), R"({"tab_id":"tab-2","compact_group":true})");
}

TEST_F(CompactSwitcherTest, SheetClicksDoNothingScrimClicksCloseToggleTwiceCloses) {
    register_window_owner_key(to_handle(owner), "switcher-owner");
    const std::int32_t top = 600 - 172;
    toggle_compact_tab_switcher(switcher_items(3), to_handle(owner));
    // y = 438 is above the first row, which starts at 428 + 36 = 464. The later click at 427 is
    // one pixel above the sheet.
    click(200, top + 10);  // the title band of the sheet
    EXPECT_TRUE(compact_tab_switcher_of(to_handle(owner)));
    click(200, top - 1);  // the scrim
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(owner)));
    EXPECT_TRUE(events.empty());

    toggle_compact_tab_switcher(switcher_items(3), to_handle(owner));
    // Kept because the lookup gives null after closing; with the old handle the test can check
    // that the window itself is gone.
    const ws::Hwnd opened = switcher();
    toggle_compact_tab_switcher(switcher_items(3), to_handle(owner));
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(owner)));
    EXPECT_FALSE(ws::is_window(opened));
    toggle_compact_tab_switcher({}, to_handle(owner));
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(owner)));
}

TEST_F(CompactSwitcherTest, WithoutAGroupKeyARowClickClosesAndSendsNothing) {
    const auto other = make_window({0, 0, 400, 600});
    toggle_compact_tab_switcher(switcher_items(2), to_handle(other));
    const auto s = compact_tab_switcher_of(to_handle(other));
    ASSERT_TRUE(s);
    // Two rows make the sheet 2 × 40 + 52 = 132 high, so the click lands at y = 524, the middle of
    // row 0.
    ws::send_message(to_hwnd(*s), ws::WM_LBUTTONUP, 0, ws::make_lparam(100, 600 - 132 + 36 + 20));
    ws::pump_pending();
    EXPECT_FALSE(compact_tab_switcher_of(to_handle(other)));
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace orvane::windows
