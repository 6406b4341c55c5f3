/*
 * Checks the path from theme inputs to the colours the chrome draws with. palette_for turns the
 * dark and high-contrast flags, the accent, the system colours and an optional style into a
 * palette. refresh_chrome_theme pulls its inputs from the installed reader and reports whether
 * they changed anything, and the getters then answer from that shared state. The fixture owns the
 * inputs, so a test edits them first and refreshes afterwards. The later tests draw primitives
 * into small bitmaps and read the pixels back.
 */
#include <orvane/app_context/app_config.h>
#include <orvane/ovapp/core/appearance.h>
#include <orvane/windows/chrome/drawing.h>
#include <orvane/windows/chrome/theme.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::windows::chrome {
namespace {

namespace ws = ostrel::winsys;

// Each test process starts with the theme state unread; these tests choose
// their inputs through the reader.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader copies the fixture's inputs at each call, so an edit counts from the next
        // refresh. It holds this, so TearDown must remove it before the fixture is destroyed.
        install_theme_reader([this] { return inputs; });
        // Pins the chrome to light, so the dark flag in the inputs cannot turn it dark by itself.
        ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::Light);
    }
    void TearDown() override {
        install_theme_reader(nullptr);
        install_system_appearance_listener(nullptr);
        ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::None);
    }
    ThemeInputs inputs;
};

TEST(Palette, ThreeThemes) {
    const SystemColors hc{0x000000, 0xFFFFFF, 0x3FF23F, 0x1AEBFF, 0x101010};
    // Places 0 to 12: window, surface, selection, active, sidebar, foreground,
    // muted, accent, separator, control, control alt, icon, icon muted.
    const ChromePalette light{0xF3F3F3, 0xFBFBFB, 0xE0E0E0, 0xE0E0E0, 0xF3F3F3, 0x1A1A1A, 0x5C5C5C,
                              0x3366CC, 0xE5E5E5, 0xFBFBFB, 0xFBFBFB, 0x1A1A1A, 0x5C5C5C};
    const ChromePalette dark{0x202020, 0x2B2B2B, 0x373737, 0x373737, 0x202020, 0xFFFFFF, 0xCCCCCC,
                             0x3366CC, 0x323232, 0x2D2D2D, 0x2D2D2D, 0xFFFFFF, 0xCCCCCC};
    const ChromePalette high_contrast{0x000000, 0x000000, 0x101010, 0x101010, 0x000000, 0xFFFFFF, 0x3FF23F,
                                      0x1AEBFF, 0xFFFFFF, 0x101010, 0x101010, 0xFFFFFF, 0xFFFFFF};
    EXPECT_EQ(palette_for(false, false, 0x3366CC, hc, nullptr), light);
    EXPECT_EQ(palette_for(true, false, 0x3366CC, hc, nullptr), dark);
    // High contrast takes its colours from hc: the dark flag changes nothing, and the accent
    // passed in gives way to 0x1AEBFF.
    EXPECT_EQ(palette_for(true, true, 0x3366CC, hc, nullptr), high_contrast);
    EXPECT_EQ(palette_for(false, true, 0x3366CC, hc, nullptr), high_contrast);
}

TEST(Palette, OverridesReplaceFieldsAndTheirCopiesOnly) {
    app_context::ThemeStyle style;
    style.window_background_color = 0x102030;
    style.foreground_color = 0x010203;
    style.page_background_color = 0xABCDEF;  // not the chrome's
    const auto p = palette_for(false, false, 0x0078D4, {}, &style);
    EXPECT_EQ(p.window_background, 0x102030u);
    // The style does not set this field: the sidebar copies the window colour, as icon_foreground
    // copies the foreground.
    EXPECT_EQ(p.sidebar_background, 0x102030u);
    EXPECT_EQ(p.surface_background, 0xFBFBFBu);  // still blended over the default base
    EXPECT_EQ(p.foreground, 0x010203u);
    EXPECT_EQ(p.icon_foreground, 0x010203u);
    // High contrast ignores overrides.
    EXPECT_EQ(palette_for(false, true, 0, {}, &style).window_background, 0xFFFFFFu);
}

TEST(Palette, BlendOver) {
    // Alpha 0xB3 is 179: 243 + 12 * 179 / 255 = 251.4, kept as 251 or 0xFB. Alpha 0 leaves the
    // base as it is, and 0xFF replaces it.
    EXPECT_EQ(blend_over(0xB3FFFFFF, 0xF3F3F3), 0xFBFBFBu);
    EXPECT_EQ(blend_over(0x00123456, 0x202020), 0x202020u);
    EXPECT_EQ(blend_over(0xFF123456, 0x202020), 0x123456u);
}

TEST_F(ThemeTest, RefreshReportsChangesAndTheDarkFlag) {
    int appearance_changes = 0;
    install_system_appearance_listener([&] { ++appearance_changes; });
    // This needs a process in which no earlier test has refreshed the theme; a repeat with equal
    // inputs returns false, as the next line shows.
    EXPECT_TRUE(refresh_chrome_theme());  // the first read, even with defaults
    EXPECT_FALSE(refresh_chrome_theme());
    EXPECT_EQ(chrome_palette().accent, 0x0078D4u);  // no accent: the highlight colour

    inputs.accent = 0xAA5500;
    EXPECT_TRUE(refresh_chrome_theme());
    EXPECT_EQ(chrome_palette().accent, 0xAA5500u);
    // A new accent changes the palette but not the appearance, so the listener stays silent until
    // the dark flag changes below.
    EXPECT_EQ(appearance_changes, 0);

    inputs.dark_apps = true;
    EXPECT_TRUE(refresh_chrome_theme());
    EXPECT_EQ(appearance_changes, 1);
    EXPECT_TRUE(ovapp::system_prefers_dark());
    EXPECT_FALSE(chrome_is_dark());  // the host's preference says light

    ovapp::write_host_appearance_override(ovapp::HostAppearanceOverride::Dark);
    EXPECT_TRUE(chrome_is_dark());
    // No refresh follows the override, so the getters must take up the host's new preference
    // without one.
    EXPECT_EQ(chrome_palette().window_background, 0x202020u);
    EXPECT_EQ(hover_fill_argb(), 0x12FFFFFFu);
    EXPECT_EQ(icon_tint(false), 0xCCCCCCu);
    // This fits 45 percent of the muted 0xCC over the window's 0x20: 32 + 172 * 0.45 = 109, or
    // 0x6D.
    EXPECT_EQ(icon_tint(true), 0x6D6D6Du);

    inputs.high_contrast = true;
    EXPECT_TRUE(refresh_chrome_theme());
    EXPECT_TRUE(chrome_is_high_contrast());
    // The host's Dark preference is still in force here, and high contrast wins over it.
    EXPECT_EQ(chrome_palette().icon_muted_foreground, inputs.colors.window_text);
}

TEST_F(ThemeTest, LightTintAndHover) {
    EXPECT_FALSE(chrome_is_dark());
    EXPECT_EQ(hover_fill_argb(), 0x0F000000u);
    EXPECT_EQ(icon_tint(false), 0x5C5C5Cu);
    EXPECT_EQ(icon_tint(true), 0xAFAFAFu);
}

TEST(PortalTheme, NoSessionBusGivesTheDefaults) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
    // An unreachable bus must end in plain default inputs, not in an error. The variable has to be
    // set before this call, and it stays set for the rest of the process.
    EXPECT_EQ(read_portal_theme(), ThemeInputs{});
}

// ---- drawing primitives

ws::Image canvas_image() { return create_chrome_bitmap(40, 20); }

TEST(Drawing, EmptyRectanglesAndTextDrawNothing) {
    auto image = canvas_image();
    {
        ws::Canvas canvas(image);
        fill_rect_solid(canvas, {5, 5, 5, 15}, 0xFF0000);
        fill_rounded_rect(canvas, {5, 5, 15, 5}, 4, 0xFFFF0000);
        draw_chrome_text(canvas, "", {0, 0, 40, 20}, 0xFF0000);
        draw_chrome_text(canvas, "x", {0, 0, 0, 20}, 0xFF0000);
    }
    // Tolerance 0 against a fresh bitmap catches even a single, faintly touched pixel.
    EXPECT_EQ(ws::compare_images(image, canvas_image(), 0).pixels_over_tolerance, 0u);
}

TEST(Drawing, RoundedFillsAndSolidFill) {
    auto image = canvas_image();
    {
        ws::Canvas canvas(image);
        // The radius is held to half the height, 10, which makes both ends half circles.
        fill_rounded_rect(canvas, {0, 0, 40, 20}, 100, 0xFF00FF00);  // a capsule
    }
    EXPECT_EQ(ws::pixel_a(image.at(0, 0)), 0);    // outside the left cap
    EXPECT_EQ(image.at(20, 10), 0xFF00FF00u);     // middle
    EXPECT_EQ(image.at(1, 10) >> 24, 0xFFu);      // cap reaches the left edge at mid height

    auto square = create_chrome_bitmap(10, 10);
    {
        ws::Canvas canvas(square);
        fill_rounded_rect(canvas, {0, 0, 10, 10}, 0, 0xFF0000FF);  // radius 0 still rounds by 1
        // Drawn second, so it covers the corner the first fill left cut, while (9, 9) keeps that
        // fill's partial edge. This form takes an RGB colour, the one above ARGB.
        fill_rounded_rect_opaque(canvas, {0, 0, 4, 4}, 0, 0xFF0000);
    }
    EXPECT_EQ(square.at(0, 0), 0xFFFF0000u);  // the opaque form with radius 0 is a plain fill
    EXPECT_LT(ws::pixel_a(square.at(9, 9)), 0xFF);
    EXPECT_EQ(square.at(5, 5), 0xFF0000FFu);
}

TEST(Drawing, HoverOnlyInsideAndHelpers) {
    auto image = canvas_image();
    {
        ws::Canvas canvas(image);
        paint_hover_background(canvas, {0, 0, 10, 10}, 2, ws::Point{10, 5});  // right edge is outside
        paint_hover_background(canvas, {0, 0, 10, 10}, 2, std::nullopt);
    }
    EXPECT_EQ(ws::compare_images(image, canvas_image(), 0).pixels_over_tolerance, 0u);
    // Centred on each axis: 10 + (20 - 6) / 2 = 17 and 10 + (10 - 6) / 2 = 12.
    EXPECT_EQ(center_square({10, 10, 30, 20}, 6), (ws::Rect{17, 12, 23, 18}));
    // A square larger than its rectangle starts at the rectangle's edge, not at (4 - 8) / 2 = -2.
    EXPECT_EQ(center_square({0, 0, 4, 4}, 8).left, 0);
    EXPECT_TRUE(rect_contains_point({0, 0, 10, 10}, 0, 9));
    EXPECT_FALSE(rect_contains_point({0, 0, 10, 10}, 10, 0));
    // A point is 1/72 inch and scale 1.0 is 96 DPI: 9 * 96 / 72 = 12.
    EXPECT_EQ(point_size_to_pixels(9, 1.0), 12);
    EXPECT_EQ(point_size_to_pixels(9, 1.5), 18);
    // A zero or negative size is raised to 1, so callers still get a bitmap.
    EXPECT_EQ(create_chrome_bitmap(0, -3).width, 1);
}

}  // namespace
}  // namespace orvane::windows::chrome
