// Layered text and the drag ghost's size and pixels.
#include <gtest/gtest.h>

#include <vector>

#include "chrome_ui/drag_ghost.h"
#include "chrome_test_dpi.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

TEST(DragGhost, WidthFollowsTheLabelWithinItsLimits) {
    ChromeTestDpi dpi(96);
    struct Case {
        std::string label;
        std::int32_t width;
    };
    const Case cases[] = {
        {"abc", 72},                           // max(28 + 21, 72)
        {std::string(24, 'x'), 196},           // 28 + 7 × 24
        {std::string(30, 'x'), 196},           // capped at 24 characters
        {"  \u5e94\u7528\u5546\u5e97\u5e94\u7528\u5546\u5e97  ", 84},  // characters, not bytes; trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(drag_ghost_size(c.label), (ws::Size{c.width, 28})) << c.label;
    ChromeTestDpi twice(192);
    EXPECT_EQ(drag_ghost_size("abc"), (ws::Size{144, 56}));
}

TEST(DragGhost, BlankLabelShowsNothing) {
    ASSERT_TRUE(show_drag_ghost(ws::Hwnd::Null, "   ", {}, 0, 0));
    EXPECT_FALSE(drag_ghost_shown());
}

TEST(DragGhost, RoundedCoverageAndPremultiply) {
    EXPECT_EQ(premultiply(0xFF8000, 128), 0x80804000u);
    EXPECT_EQ(premultiply(0x123456, 0), 0u);
    EXPECT_EQ(rounded_rect_coverage(0, 0, 100, 28, 8, 0), 0);      // the corner is cut away
    EXPECT_EQ(rounded_rect_coverage(50, 0, 100, 28, 8, 0), 255);   // top edge inside
    EXPECT_EQ(rounded_rect_coverage(50, 0, 100, 28, 8, 1), 0);     // the border row is not fill
    EXPECT_EQ(rounded_rect_coverage(50, 14, 100, 28, 8, 1), 255);
    const auto edge = rounded_rect_coverage(2, 2, 100, 28, 8, 0);  // on the arc
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

TEST(DragGhost, ImageIsRoundedWithBorderFillAndLabel) {
    ChromeTestDpi dpi(96);
    const DragGhostColors colors{0x202020, 0x808080, 0xFFFFFF};
    const auto image = render_drag_ghost("Demo App", colors);
    ASSERT_EQ(image.width, 84);
    EXPECT_EQ(image.at(0, 0), 0u);
    EXPECT_EQ(image.at(42, 0), 0xFF808080u);   // border
    EXPECT_EQ(image.at(80, 14), 0xFF202020u);  // fill right of the text
    bool text = false;
    for (std::int32_t x = 12; x < 72; ++x)
        text |= ws::pixel_r(image.at(x, 14)) > 0x80;
    EXPECT_TRUE(text);
}

TEST(LayeredText, OverModeKeepsPixelsPremultiplied) {
    std::vector<std::uint32_t> pixels(60 * 20, 0);
    draw_layered_text(pixels, 60, 20, "Wg", {0, 0, 60, 20}, 0x3366CC, 14, 400, 0, LayeredBlend::Over);
    int drawn = 0;
    for (const std::uint32_t p : pixels) {
        if (p == 0) continue;
        ++drawn;
        EXPECT_LE(ws::pixel_r(p), ws::pixel_a(p));
        EXPECT_LE(ws::pixel_g(p), ws::pixel_a(p));
        EXPECT_LE(ws::pixel_b(p), ws::pixel_a(p));
    }
    EXPECT_GT(drawn, 10);
}

TEST(LayeredText, FillOnlyLeavesOpaquePixelsAndNothingLeavesTheBitmap) {
    // A 40 × 20 bitmap inside a larger buffer: the guard words must stay.
    constexpr std::uint32_t kGuard = 0x12345678;
    std::vector<std::uint32_t> buffer(40 * 20 + 64, kGuard);
    std::span<std::uint32_t> pixels(buffer.data(), 40 * 20);
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 40; ++x) pixels[y * 40 + x] = x < 20 ? 0xFF000000u : 0u;
    draw_layered_text(pixels, 40, 20, "MMMMMMMM", {-30, -5, 70, 25}, 0xFFFFFF, 16, 700, 1, LayeredBlend::FillOnly);
    bool right_drawn = false;
    for (std::int32_t y = 0; y < 20; ++y) {
        for (std::int32_t x = 0; x < 40; ++x) {
            if (x < 20) EXPECT_EQ(pixels[y * 40 + x], 0xFF000000u);
            else right_drawn |= pixels[y * 40 + x] != 0;
        }
    }
    EXPECT_TRUE(right_drawn);
    for (std::size_t i = 40 * 20; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuard);
    // Nothing to draw: empty text, empty rectangle, empty bitmap.
    std::vector<std::uint32_t> untouched(4, 0);
    draw_layered_text(untouched, 2, 2, "", {0, 0, 2, 2}, 0xFFFFFF, 10, 400, 0, LayeredBlend::Over);
    draw_layered_text(untouched, 2, 2, "x", {2, 0, 2, 2}, 0xFFFFFF, 10, 400, 0, LayeredBlend::Over);
    draw_layered_text(untouched, 0, 2, "x", {0, 0, 2, 2}, 0xFFFFFF, 10, 400, 0, LayeredBlend::Over);
    EXPECT_EQ(untouched, std::vector<std::uint32_t>(4, 0));
}

}  // namespace
}  // namespace orvane::windows
