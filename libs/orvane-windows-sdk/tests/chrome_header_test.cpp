// Header control geometry and side controls.
#include <gtest/gtest.h>

#include "chrome_ui/chrome_header.h"
#include "chrome_test_dpi.h"

namespace orvane::windows {
namespace {

// Fixes the pixel rectangles returned by header_controls, interactive_rects and
// item_visible_and_contains. Each test declares a ChromeTestDpi before it asks for a layout, so 96
// gives scale 1 and 144 gives 1.5. Header controls come back as optionals indexed by constants
// such as kAppMenu, and an empty one means the control is not shown. The toolbar tests start from
// the state built here and switch on the flags they need.
HeaderControlState toolbar_state() {
    HeaderControlState s;
    s.toolbar = true;
    return s;
}

TEST(HeaderControls, ToolbarWithoutSidebarAtScaleOne) {
    ChromeTestDpi dpi(96);
    const Rect b{0, 0, 1200, 40};
    const auto c = header_controls(b, b, toolbar_state());
    EXPECT_EQ(c[kAppMenu], (Rect{6, 7, 32, 33}));
    EXPECT_EQ(c[kNavBack], (Rect{34, 7, 60, 33}));
    EXPECT_EQ(c[kNavForward]->left, 62);
    EXPECT_EQ(c[kNavReload]->left, 90);
    ASSERT_TRUE(c[kAddressBar]);
    // The squares are 26 wide with 2 between them, so reload ends at 90 + 26 = 116 and the bar
    // starts 8 later.
    EXPECT_EQ(c[kAddressBar]->left, 124);
    EXPECT_EQ(c[kAddressBar]->top, 8);  // 24 high, centred in 40
    EXPECT_EQ(c[kAddressBar]->height(), 24);
    EXPECT_FALSE(c[kSidebarToggle]);
    EXPECT_FALSE(c[kPageMenu]);
}

TEST(HeaderControls, AddressBarNeverPassesItsLimitAndNarrowToolbarsKeepOnlyThePageMenu) {
    ChromeTestDpi dpi(96);
    auto state = toolbar_state();
    state.page_menu = true;
    const Rect wide{0, 0, 5000, 40};
    const auto c = header_controls(wide, wide, state);
    EXPECT_EQ(c[kAddressBar]->width(), 520);
    EXPECT_EQ(c[kPageMenu]->left, c[kAddressBar]->right + 8);

    // 300 px: t = min(294, 294 - 138) - 34 = 122, s = 124: no room.
    const Rect narrow{0, 0, 300, 40};
    const auto n = header_controls(narrow, narrow, state);
    EXPECT_FALSE(n[kNavBack]);
    EXPECT_FALSE(n[kAddressBar]);
    // The menu sits 8 past t even without a bar: 122 + 8 = 130, and 130 + 26 = 156.
    EXPECT_EQ(n[kPageMenu], (Rect{130, 7, 156, 33}));
}

TEST(HeaderControls, SidebarPlacesAppMenuAndToggleUnlessCollapsed) {
    ChromeTestDpi dpi(144);
    HeaderControlState state;
    state.sidebar = HeaderControlState::Sidebar::Left;
    state.sidebar_width = 300;
    const Rect a{0, 0, 1800, 60};
    const Rect b{300, 0, 1800, 60};
    const auto c = header_controls(a, b, state);
    // At scale 1.5 the centred top is (60 - 39) / 2 = 10.5, which is expected as 10.
    EXPECT_EQ(c[kAppMenu], (Rect{9, 10, 48, 49}));  // at A.left + 6 px, 39 px squares
    EXPECT_EQ(c[kSidebarToggle], (Rect{300 - 12 - 36, 6, 300 - 12, 42}));

    state.sidebar_collapsed = true;
    const auto collapsed = header_controls(a, b, state);
    EXPECT_FALSE(collapsed[kAppMenu]);
    EXPECT_FALSE(collapsed[kSidebarToggle]);
}

TEST(HeaderControls, PinTakesTheFirstIconPlaceAndBookmarkSitsLeftOfIt) {
    ChromeTestDpi dpi(96);
    auto state = toolbar_state();
    state.toolbar_icons = true;
    state.bookmark = true;
    state.pin = true;
    const Rect b{0, 0, 1200, 40};
    const auto c = header_controls(b, b, state);
    const Rect bar = *c[kAddressBar];
    // The icon is 20 square, 5 in from the bar's right edge and centred: (40 - 20) / 2 = 10.
    EXPECT_EQ(c[kPin], (Rect{bar.right - 25, 10, bar.right - 5, 30}));
    EXPECT_EQ(c[kBookmark], (Rect{bar.right - 47, 10, bar.right - 27, 30}));
    state.pin = false;
    // Without the pin the bookmark moves into its place, leaving no gap.
    EXPECT_EQ(header_controls(b, b, state)[kBookmark], c[kPin]);
}

TEST(SideControls, BesideTheFrameOnlyForSidesZeroAndOne) {
    ChromeTestDpi dpi(96);
    const Rect frame{100, 0, 500, 400};
    const auto rects = interactive_rects(frame, {{"l", 0}, {"r", 1}, {"x", 2}, {"y", 3}});
    ASSERT_EQ(rects.size(), 2u);
    // The control is 12 wide and 4 away from the frame: 100 - 4 = 96, 96 - 12 = 84. Vertically it
    // reaches 28 either side of the middle, 200.
    EXPECT_EQ(rects[0], (InteractiveRect{"l", {84, 172, 96, 228}}));
    EXPECT_EQ(rects[1], (InteractiveRect{"r", {504, 172, 516, 228}}));
    // A short frame caps the half height at half its height.
    EXPECT_EQ(interactive_rects(Rect{100, 0, 500, 20}, {{"l", 0}})[0].rect, (Rect{84, 0, 96, 20}));
}

TEST(SideControls, ListItemsCountOnlyBelowTheListHeader) {
    ChromeTestDpi dpi(96);
    const Rect list{0, 0, 200, 300};
    EXPECT_FALSE(item_visible_and_contains({0, 31, 200, 60}, list, 10, 40));
    EXPECT_TRUE(item_visible_and_contains({0, 32, 200, 60}, list, 10, 40));
    EXPECT_FALSE(item_visible_and_contains({0, 32, 200, 60}, list, 10, 60));  // bottom edge is outside
    // The point is inside the item, but the item ends at 301, past the list's bottom at 300, so it
    // does not count.
    EXPECT_FALSE(item_visible_and_contains({0, 280, 200, 301}, list, 10, 290));
}

}  // namespace
}  // namespace orvane::windows
