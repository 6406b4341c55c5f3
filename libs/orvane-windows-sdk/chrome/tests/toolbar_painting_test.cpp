// Pixel probes on composed frames of the toolbars and caption buttons.
#include "orvane/windows/chrome/toolbar_painting.h"

#include <gtest/gtest.h>

#include <ostrel/winsys/image.h>

#include "at_dpi.h"
#include "painted_frame.h"

namespace orvane::windows::chrome {
namespace {

namespace ws = ::ostrel::winsys;
using test_support::AtDpi;
using test_support::Frame;
using test_support::opaque;
using test_support::probe_palette;


TEST(CaptionButtonPainting, HoverAndPressedFillsOnA1200By800Frame) {
    AtDpi dpi(96);
    const Rect client{0, 0, 1200, 800};
    const auto p = probe_palette();
    struct Case {
        std::uint8_t hover, pressed;
        std::int32_t x;          // a corner pixel of the probed button, away from its glyph
        std::uint32_t expected;  // ARGB
    };
    for (const auto& c : std::vector<Case>{
             {2, 3, 1155, opaque(0xC42B1C)},
             {2, 2, 1155, opaque(0xB22A1B)},
             {2, 0, 1155, opaque(0x000000)},  // minimize held: the hovered close stays unfilled
             {0, 3, 1063, opaque(darken(0xF3F3F3, 6))},
             {1, 1, 1109, opaque(darken(0xF3F3F3, 9))},
             {3, 3, 1109, opaque(0x000000)},
         }) {
        Frame f;
        paint_caption_buttons(f.canvas, client, p, c.hover, c.pressed, false);
        EXPECT_EQ(f.image.at(c.x, 1), c.expected) << int(c.hover) << "/" << int(c.pressed);
        EXPECT_EQ(f.image.at(1061, 1), opaque(0x000000));  // left of the buttons
        EXPECT_EQ(f.image.at(c.x, 32), opaque(0x000000));  // below them
    }
    // The close glyph is white on the red fill: some pixel of its middle is brighter than the fill.
    Frame f;
    paint_caption_buttons(f.canvas, client, p, 2, 3, false);
    bool white = false;
    for (std::int32_t x = 1154; x < 1200; ++x)
        for (std::int32_t y = 0; y < 32; ++y) white |= ws::pixel_g(f.image.at(x, y)) > 0xC0;
    EXPECT_TRUE(white);
}

TEST(NavigationBarPainting, BackgroundHoverSquareAndTitle) {
    AtDpi dpi(96);
    NavBarState s;
    s.shown = true;
    s.height = 44;
    s.background = 0x2050A0;
    s.foreground = 0xFFFFFF;
    s.show_home = true;
    s.title = "Title";
    const Rect bar{0, 0, 1200, 44};
    Frame f;
    paint_navigation_bar(f.canvas, bar, bar.left + 8, s, ws::Point{10, 20});
    EXPECT_EQ(f.image.at(0, 0), opaque(0x2050A0));
    EXPECT_EQ(f.image.at(1199, 43), opaque(0x2050A0));
    EXPECT_EQ(f.image.at(600, 44), opaque(0x000000));
    // The hover square: 26 × 26 centred on the 22-wide box at x 8..30, so from x 6 (y 9..35).
    EXPECT_NE(f.image.at(6, 22), opaque(0x2050A0));
    EXPECT_EQ(f.image.at(5, 22), opaque(0x2050A0));
    // The title is drawn somewhere around the middle, in white.
    bool text = false;
    for (std::int32_t x = 560; x < 640; ++x)
        for (std::int32_t y = 10; y < 34; ++y) text |= ws::pixel_g(f.image.at(x, y)) > 0xA0;
    EXPECT_TRUE(text);
}

TEST(BrowserToolbarPainting, BandPillAndButtons) {
    AtDpi dpi(96);
    const auto p = probe_palette();
    BrowserToolbarState s;
    s.url = "https://example.org/";
    s.closable = true;
    s.tab_count = 250;
    const auto layout = browser_toolbar_layout(Rect{0, 0, 1200, 800}, s);  // band 704..800
    Frame f;
    paint_browser_toolbar(f.canvas, layout, s, p, std::nullopt);
    EXPECT_EQ(f.image.at(600, 704), opaque(0xFAFAFA));       // band
    EXPECT_EQ(f.image.at(600, 790), opaque(0xFAFAFA));       // between the buttons
    EXPECT_EQ(f.image.at(600, 703), opaque(0x000000));       // above the band
    EXPECT_EQ(f.image.at(600, 729), opaque(0x202080));       // inside the pill, past the text
    EXPECT_EQ(f.image.at(14, 729), opaque(0x202080));        // left of the text
    EXPECT_NE(f.image.at(600, 712), opaque(0xFAFAFA));       // the outline on the pill's top edge
    EXPECT_EQ(f.image.at(2, 729), opaque(0xFAFAFA));         // left of the pill
    // Hover on the back button: its highlight appears, nothing else changes.
    Frame hovered;
    paint_browser_toolbar(hovered.canvas, layout, s, p, ws::Point{layout.back.left + 2, layout.back.top + 19});
    s.can_go_back = true;
    Frame enabled;
    paint_browser_toolbar(enabled.canvas, layout, s, p, ws::Point{layout.back.left + 2, layout.back.top + 19});
    EXPECT_EQ(hovered.image.at(layout.back.left + 3, layout.back.top + 19), opaque(0xFAFAFA));  // disabled: none
    EXPECT_NE(enabled.image.at(layout.back.left + 3, layout.back.top + 19), opaque(0xFAFAFA));
}

}  // namespace
}  // namespace orvane::windows::chrome
