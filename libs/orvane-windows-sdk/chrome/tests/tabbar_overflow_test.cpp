// The tab-bar overflow sheet's geometry, animation and pixels.
#include <gtest/gtest.h>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/clock.h>
#include <ostrel/winsys/image.h>

#include "at_dpi.h"
#include "orvane/windows/chrome/tabbar_overflow.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;
namespace ws = ::ostrel::winsys;

// A bottom bar of `entries` pages whose more cell stands at `more`.
SidebarModel overflow_bar(std::size_t entries, std::int32_t more) {
    SidebarModel m;
    // Edge 0 is the bottom; a bar with edge 1 gets no overflow geometry.
    m.edge = 0;
    m.enabled = true;
    m.extent = 56;
    m.group_id = "g1";
    // Pages from this index on go to the sheet: with 10 entries and index 4, entries 4 to 9 make
    // six cells.
    m.tab_more_index = more;
    m.tab_background_color = 0x336699;
    m.tab_text_color = 0x111111;
    m.tab_selected_color = 0xEEEEEE;
    for (std::size_t i = 0; i < entries; ++i)
        m.tab_entries.push_back({"p" + std::to_string(i), "Page " + std::to_string(i), "", std::nullopt, i, false});
    return m;
}

TEST(OverflowGeometry, SixPagesMakeTwoRowsEndingEightAboveTheBar) {
    AtDpi dpi(96);
    // Six cells at five to a row need two rows of 64, and 16 of padding makes the panel 144 high.
    // Its bottom is 544 - 8 = 536, so its top is 392 and the first cell starts 8 further down, at
    // 400.
    const auto g = overflow_geometry(overflow_bar(10, 4), 400, 600, 544);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->panel, (ws::Rect{12, 544 - 8 - 16 - 128, 388, 536}));
    ASSERT_EQ(g->cells.size(), 6u);
    // Columns of (388 - 8 - 12 - 8) / 5 = 72 from x = 20; the fifth reaches the content's right.
    EXPECT_EQ(g->cells[0].cell, (ws::Rect{20, 400, 92, 464}));
    EXPECT_EQ(g->cells[4].cell, (ws::Rect{308, 400, 380, 464}));
    EXPECT_EQ(g->cells[5].cell, (ws::Rect{20, 464, 92, 528}));
    // The 24-wide icon is centred in the 72-wide column: 20 + (72 - 24) / 2 = 44. The label is
    // inset by 4 on both sides.
    EXPECT_EQ(g->cells[0].icon, (ws::Rect{44, 412, 68, 436}));
    EXPECT_EQ(g->cells[0].label, (ws::Rect{24, 440, 88, 462}));
    EXPECT_EQ(g->cells[0].entry, 4u);
    EXPECT_EQ(g->cells[5].entry, 9u);
}

TEST(OverflowGeometry, NarrowWindowsAndInvalidMoreCells) {
    AtDpi dpi(96);
    const auto narrow = overflow_geometry(overflow_bar(3, 1), 20, 300, 250);
    ASSERT_TRUE(narrow);
    // The side margin is 12 but at most half the width, so at width 20 both edges meet at 10. The
    // panel then has no width, yet a geometry is still returned.
    EXPECT_EQ(narrow->panel.left, 10) << "half the width below 24";
    EXPECT_EQ(narrow->panel.right, 10);
    EXPECT_FALSE(overflow_geometry(overflow_bar(3, 3), 400, 600, 544)) << "the more index equals the count";
    EXPECT_FALSE(overflow_geometry(overflow_bar(3, -1), 400, 600, 544));
    auto side = overflow_bar(8, 2);
    side.edge = 1;
    EXPECT_FALSE(overflow_geometry(side, 400, 600, 544)) << "only a bottom bar";
    EXPECT_FALSE(overflow_geometry(overflow_bar(8, 2), 0, 600, 544));
    // A tab bar at the very top leaves a panel of no height at the top.
    const auto squeezed = overflow_geometry(overflow_bar(8, 2), 400, 600, 0);
    ASSERT_TRUE(squeezed);
    EXPECT_EQ(squeezed->panel.top, 0);
    // 0 - 8 would lie above the window, so the bottom is held at 0.
    EXPECT_EQ(squeezed->panel.bottom, 0);
}

TEST(OverflowAnimation, ProgressFollowsTheWindowSystemClock) {
    auto clock = std::make_shared<ws::ManualClock>();
    // The clock is set for the whole process, so a steady clock must go back before the test ends.
    // The checks in between are EXPECTs, which do not return early and skip that step.
    ws::set_clock(clock);
    const auto start = clock->now();
    EXPECT_EQ(overflow_progress(start), 0.0f);
    clock->advance(std::chrono::milliseconds(80));
    // Half the run takes 80 ms, so the whole takes 160 ms; at 180 ms the progress is capped at 1.
    EXPECT_FLOAT_EQ(overflow_progress(start), 0.5f);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(overflow_progress(start), 1.0f);
    ws::set_clock(std::make_shared<ws::SteadyClock>());
    // 89 * 0.5 = 44.5, rounded up to 45.
    EXPECT_EQ(overflow_scrim_alpha(0.5f), 45u);
    EXPECT_EQ(overflow_scrim_alpha(1.0f), 89u);
    EXPECT_EQ(overflow_scrim_alpha(0.0f), 0u);
}

TEST(OverflowPainting, HalfWayThePanelIsAQuarterLowerAndTheScrimIs45) {
    AtDpi dpi(96);
    ChromePalette palette;
    const auto model = overflow_bar(10, 4);
    const auto g = overflow_geometry(model, 400, 600, 544);
    ASSERT_TRUE(g);
    EXPECT_EQ(overflow_slide_offset(*g, 0.5f), 36);  // 144 / 4
    const auto image = render_overflow_sheet(model, *g, 0.5f, 0, palette);
    ASSERT_EQ(image.width, 400);
    EXPECT_EQ(image.at(200, 100), 45u << 24) << "scrim: black at alpha 45";
    // The panel's top is now 392 + 36 = 428, so y 400 is still above it and y 430 is 2 inside.
    EXPECT_EQ(image.at(200, 400), 45u << 24) << "the panel's final place is still scrim";
    EXPECT_EQ(image.at(200, 392 + 36 + 2), 0xFF336699u) << "the panel, 36 lower";
    EXPECT_EQ(image.at(200, 550), 0u) << "the tab bar stays clear";
    EXPECT_EQ(image.at(5, 100), 45u << 24);

    const auto done = render_overflow_sheet(model, *g, 1.0f, 0, palette);
    EXPECT_EQ(done.at(200, 100), 89u << 24);
    EXPECT_EQ(done.at(200, 394), 0xFF336699u);
    EXPECT_EQ(done.at(12, 392), 89u << 24) << "outside the panel's rounded corner";
    // The sheet's own corners are cut when it has a radius.
    const auto rounded = render_overflow_sheet(model, *g, 1.0f, 10, palette);
    EXPECT_EQ(rounded.at(0, 0), 0u);
    EXPECT_EQ(rounded.at(200, 0), 89u << 24);
    // A selected page gets its disc, the others none.
    auto selected = model;
    selected.selected_tab_index = 4;
    const auto with_disc = render_overflow_sheet(selected, *g, 1.0f, 0, palette);
    // The first cell is entry 4, centred on (56, 424). x 41 is 15 from that centre: within the
    // disc's radius of 16 and left of the icon, which starts at 44.
    const std::uint32_t disc = with_disc.at(56 - 15, 424);  // inside the 32 disc, outside the 24 icon
    EXPECT_NE(disc, done.at(56 - 15, 424));
}

TEST(OverflowPainting, RoundedFillClampsItsRadii) {
    ws::Image image = ws::Image::blank(40, 20);
    {
        ws::Canvas canvas(image);
        // A radius is held to half the shorter side, so 100 becomes 20 / 2 = 10. The other corners
        // have radius 0 and stay square.
        fill_rounded_rect_corners(canvas, {0, 0, 40, 20}, {100, 0, 0, 0}, 0xFF0000);
    }
    EXPECT_EQ(image.at(0, 0), 0u) << "top-left cut with radius 10";
    EXPECT_EQ(image.at(39, 0), 0xFFFF0000u) << "top-right square";
    EXPECT_EQ(image.at(0, 19), 0xFFFF0000u);
    ws::Image plain = ws::Image::blank(4, 4);
    {
        ws::Canvas canvas(plain);
        fill_rounded_rect_corners(canvas, {0, 0, 4, 4}, {0, 0, 0, 0}, 0x00FF00);
        fill_rounded_rect_corners(canvas, {2, 2, 2, 4}, {1, 1, 1, 1}, 0xFF0000);  // empty: nothing
    }
    for (const auto p : plain.pixels) EXPECT_EQ(p, 0xFF00FF00u);
}

}  // namespace
}  // namespace orvane::windows::chrome
