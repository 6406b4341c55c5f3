// The slide overlay's bitmap: the snapshot's half by direction, the other half
// transparent, and corners cut only where they have a radius.
#include "surfaces/nav_slide_overlay.h"

#include <gtest/gtest.h>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

ws::Image opaque_snapshot(std::int32_t w, std::int32_t h) {
    ws::Image image = ws::Image::blank(w, h);
    std::fill(image.pixels.begin(), image.pixels.end(), 0xFF336699u);
    return image;
}

TEST(NavSlideBitmap, TheSnapshotTakesTheLeftHalfForwardAndTheRightHalfBack) {
    const auto snapshot = opaque_snapshot(40, 20);
    const auto forward = nav_slide_bitmap(snapshot, true, {});
    ASSERT_EQ(forward.width, 80);
    ASSERT_EQ(forward.height, 20);
    EXPECT_EQ(forward.at(0, 0), 0xFF336699u);  // square corners without radii
    EXPECT_EQ(forward.at(39, 19), 0xFF336699u);
    EXPECT_EQ(forward.at(40, 0), 0u);
    const auto back = nav_slide_bitmap(snapshot, false, {});
    EXPECT_EQ(back.at(39, 10), 0u);
    EXPECT_EQ(back.at(40, 0), 0xFF336699u);
}

TEST(NavSlideBitmap, RoundedCornersClearTheOutsideAndBlendTheEdge) {
    const auto snapshot = opaque_snapshot(40, 40);
    const auto bitmap = nav_slide_bitmap(snapshot, true, {8, 0, 8, 0});
    EXPECT_EQ(bitmap.at(0, 0), 0u);                 // top-left cut
    EXPECT_EQ(bitmap.at(39, 0), 0xFF336699u);       // top-right square
    EXPECT_EQ(bitmap.at(39, 39), 0u);               // bottom-right cut
    EXPECT_EQ(bitmap.at(0, 39), 0xFF336699u);       // bottom-left square
    EXPECT_EQ(bitmap.at(8, 8), 0xFF336699u);        // inside the arc
    const std::uint8_t edge = ws::pixel_a(bitmap.at(2, 2));  // on the arc
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

}  // namespace
}  // namespace orvane::windows
