// Where the surfaces of a host window go: order, extents, splitters, grips,
// overlays, the whole-page surface and the collapsed-panel strips.
#include "orvane/windows/chrome/surface_layout.h"

#include <gtest/gtest.h>

#include <orvane/windows/contract_registries.h>

#include "at_dpi.h"

namespace orvane::windows::chrome {
namespace {

using test_support::AtDpi;

// The page area of a 1000 × 800 client under a bare model: below the 32-high caption strip.
constexpr Rect kSlClient{0, 0, 1000, 800};
constexpr Rect kSlPage{0, 32, 1000, 800};

SurfacePlacement sl_placement(std::string id, std::uint8_t edge) {
    SurfacePlacement p;
    p.id = std::move(id);
    p.edge = edge;
    return p;
}

class SurfaceLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        set_aside_panel_edge(kNoEdge);
        set_aside_panel_entries({});
    }
    AtDpi dpi_{96};
};

TEST_F(SurfaceLayoutTest, ExtentsSplittersAndTheMainArea) {
    EXPECT_EQ(layout_surfaces(kSlClient, ChromeModel{}, {}), (SurfaceLayout{{}, kSlPage, kSlPage}));

    // A right panel wishing 380 in 1000: limit min(1000 − 8 − 320, 700) = 672, so 380 wide.
    auto right = sl_placement("r", kSurfaceEdgeRight);
    right.explicit_size = true;
    right.size = 380;
    auto l = layout_surfaces(kSlClient, ChromeModel{}, {right});
    ASSERT_EQ(l.slots.size(), 1u);
    EXPECT_EQ(l.slots[0].rect, (Rect{620, 32, 1000, 800}));
    EXPECT_EQ(l.slots[0].splitter, (Rect{615, 32, 620, 800}));
    EXPECT_TRUE(l.slots[0].docked);
    EXPECT_FALSE(l.slots[0].grip);
    EXPECT_EQ(l.main, (Rect{0, 32, 615, 800}));

    // In 300 wide the limit is 300 / 2: a left panel is 150 wide despite its minimum of 240.
    l = layout_surfaces(Rect{0, 0, 300, 800}, ChromeModel{}, {sl_placement("l", kSurfaceEdgeLeft)});
    EXPECT_EQ(l.slots[0].rect, (Rect{0, 32, 150, 800}));
    EXPECT_EQ(l.main, (Rect{155, 32, 300, 800}));

    // Two left panels: "a" sorts first and is outermost; the second gets what the limit leaves.
    l = layout_surfaces(kSlClient, ChromeModel{}, {sl_placement("b", kSurfaceEdgeLeft), sl_placement("a", kSurfaceEdgeLeft)});
    EXPECT_EQ(l.slots[0].id, "a");
    EXPECT_EQ(l.slots[0].rect, (Rect{0, 32, 380, 800}));
    EXPECT_EQ(l.slots[1].rect, (Rect{385, 32, 672, 800}));  // 615 − 8 − 320 = 287
    EXPECT_EQ(l.main, (Rect{677, 32, 1000, 800}));

    // Top before bottom, sides before both; a bottom surface that is not flush stops 8 above.
    auto bottom = sl_placement("a-bottom", kSurfaceEdgeBottom);
    auto top = sl_placement("z-top", kSurfaceEdgeTop);
    l = layout_surfaces(kSlClient, ChromeModel{}, {bottom, top, sl_placement("z-right", kSurfaceEdgeRight)});
    ASSERT_EQ(l.slots.size(), 3u);
    EXPECT_EQ(l.slots[0].id, "z-right");
    EXPECT_EQ(l.slots[1].id, "z-top");
    EXPECT_EQ(l.slots[1].rect, (Rect{0, 32, 615, 312}));
    EXPECT_EQ(l.slots[1].splitter, (Rect{0, 312, 615, 317}));
    // 483 left: limit 483 − 8 − 240 = 235 caps the default 280.
    EXPECT_EQ(l.slots[2].rect, (Rect{0, 557, 615, 792}));
    EXPECT_EQ(l.slots[2].splitter, (Rect{0, 552, 615, 557}));
    EXPECT_EQ(l.main, (Rect{0, 317, 615, 552}));
    bottom.flush = true;
    l = layout_surfaces(kSlClient, ChromeModel{}, {bottom});
    EXPECT_EQ(l.slots[0].rect, (Rect{0, 520, 1000, 800}));
}

TEST_F(SurfaceLayoutTest, GripsOverlaysAndTheWholePageSurface) {
    auto browser = sl_placement("web", kSurfaceEdgeTop);
    browser.content_key = "app.orvane.browser:tab-1";
    auto l = layout_surfaces(kSlClient, ChromeModel{}, {browser});
    EXPECT_FALSE(l.slots[0].grip) << "top and bottom surfaces have no grip";
    browser.edge = kSurfaceEdgeLeft;
    l = layout_surfaces(kSlClient, ChromeModel{}, {browser});
    EXPECT_EQ(l.slots[0].grip, (Rect{0, 32, 380, 70}));

    // A panel with registry tabs gets a grip as well.
    set_aside_panel_entries({{"s1", "One", 1}});
    l = layout_surfaces(kSlClient, ChromeModel{}, {sl_placement(std::string(kAsidePanelSurfaceId), kSurfaceEdgeRight)});
    EXPECT_EQ(l.slots[0].grip, (Rect{620, 32, 1000, 70}));

    // An unanchored overlay covers the page and leaves the main area alone; an
    // anchored one covers the page too but still takes its strip.
    auto overlay = sl_placement("over", kSurfaceEdgeRight);
    overlay.overlay = true;
    l = layout_surfaces(kSlClient, ChromeModel{}, {overlay});
    EXPECT_EQ(l.slots[0].rect, kSlPage);
    EXPECT_TRUE(l.slots[0].overlay);
    EXPECT_FALSE(l.slots[0].docked);
    EXPECT_EQ(l.main, kSlPage);
    overlay.anchored = true;
    l = layout_surfaces(kSlClient, ChromeModel{}, {overlay});
    EXPECT_EQ(l.slots[0].rect, kSlPage);
    EXPECT_FALSE(l.slots[0].docked);
    EXPECT_EQ(l.main, (Rect{0, 32, 615, 800}));

    // Unanchored overlays come last whatever their id.
    auto first = sl_placement("a", kSurfaceEdgeLeft);
    first.overlay = true;
    l = layout_surfaces(kSlClient, ChromeModel{}, {first, sl_placement("z", kSurfaceEdgeBottom)});
    EXPECT_EQ(l.slots[0].id, "z");
    EXPECT_EQ(l.slots[1].id, "a");

    // A flush anchored surface that is not an overlay takes the whole page alone.
    auto whole = sl_placement("whole", kSurfaceEdgeBottom);
    whole.flush = whole.anchored = true;
    l = layout_surfaces(kSlClient, ChromeModel{}, {sl_placement("side", kSurfaceEdgeLeft), whole});
    ASSERT_EQ(l.slots.size(), 1u);
    EXPECT_EQ(l.slots[0], (SurfaceSlot{"whole", "", kSlPage, std::nullopt, false, Rect{}, false}));
    EXPECT_EQ(l.main, (Rect{0, 32, 1000, 32}));
    EXPECT_EQ(l.content, l.main);
}

TEST_F(SurfaceLayoutTest, NavigationBarAndCollapsedPanels) {
    ChromeModel m;
    m.nav_bar = NavBarState{"Title", 0xFFFFFF, 0, 40, true, true, false, false};
    auto l = layout_surfaces(kSlClient, m, {});
    EXPECT_EQ(l.main, kSlPage);
    EXPECT_EQ(l.content, (Rect{0, 72, 1000, 800}));
    // An unanchored overlay lays the page out without the navigation bar.
    auto overlay = sl_placement("over", kSurfaceEdgeLeft);
    overlay.overlay = true;
    l = layout_surfaces(kSlClient, m, {overlay});
    EXPECT_EQ(l.content, l.main);

    set_aside_panel_edge(0);
    EXPECT_EQ(layout_surfaces(kSlClient, ChromeModel{}, {}).main, (Rect{4, 32, 1000, 800}));
    set_aside_panel_edge(1);
    EXPECT_EQ(layout_surfaces(kSlClient, ChromeModel{}, {}).main, (Rect{0, 32, 996, 800}));
    set_aside_panel_edge(3);
    EXPECT_EQ(layout_surfaces(kSlClient, ChromeModel{}, {}).main, kSlPage);
}

TEST_F(SurfaceLayoutTest, ExtentScalesWithTheDpi) {
    AtDpi at{192};
    auto right = sl_placement("r", kSurfaceEdgeRight);
    // Default 380 logical = 760; 2000 − 16 − 640 = 1344, at most 1400: 760.
    EXPECT_EQ(surface_extent(right, Rect{0, 0, 2000, 800}, scale_by_dpi(380)), 760);
    EXPECT_EQ(grip_rect(Rect{0, 0, 100, 50}), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(grip_rect(Rect{0, 0, 100, 500}), (Rect{0, 0, 100, 76}));
    EXPECT_EQ(surface_extent(right, Rect{0, 0, 0, 800}, 10), 0);
}

}  // namespace
}  // namespace orvane::windows::chrome
