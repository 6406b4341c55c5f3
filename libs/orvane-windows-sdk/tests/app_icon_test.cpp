// The app icon: loading SVG and raster files, the margin and rounded corners of
// artwork that fills its canvas, the size caps and the square icons.
#include "host/app_icon.h"

#include <fstream>

#include <gtest/gtest.h>

#include "ostrel/testing/fifo.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

struct IconColour {
    std::uint8_t r, g, b, a;
};

AppIconImage filled(std::uint32_t w, std::uint32_t h, IconColour colour) {
    AppIconImage image{w, h, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) image.rgba.insert(image.rgba.end(), {colour.r, colour.g, colour.b, colour.a});
    return image;
}

void paint(AppIconImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, IconColour colour) {
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            std::copy_n(&colour.r, 4, &image.rgba[(std::size_t(y) * image.width + x) * 4]);
}

std::uint8_t alpha_at(const AppIconImage& image, std::uint32_t x, std::uint32_t y) {
    return image.rgba[(std::size_t(y) * image.width + x) * 4 + 3];
}

class AppIconFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path write_png(const std::string& name, const ws::Image& image) {
        const auto png = ws::encode_png(image);
        EXPECT_TRUE(png);
        return write(name, std::string(png->begin(), png->end()));
    }
    ostrel::testing::TempDir dir;
};

constexpr IconColour kRed{220, 20, 30, 255};

TEST(AppIconRadius, IsTwentyTwoPercentAtLeastOneAtMostHalf) {
    struct Row {
        std::uint32_t side;
        double radius;
    };
    for (const Row row : {Row{1, 0.5}, Row{2, 1.0}, Row{4, 1.0}, Row{5, 1.1}, Row{80, 17.6}, Row{162, 35.64}})
        EXPECT_NEAR(app_icon_corner_radius(row.side), row.radius, 1e-9) << row.side;
}

TEST(AppIconNormalise, FullSquareIsShrunkCentredWithRoundedCorners) {
    const auto out = normalize_app_icon(filled(100, 100, kRed));
    ASSERT_EQ(out.width, 100u);
    ASSERT_EQ(out.height, 100u);
    // 100 × 0.8046875 rounds to 80 (even margin): the artwork spans 10..89.
    EXPECT_EQ(alpha_at(out, 9, 50), 0);
    EXPECT_EQ(alpha_at(out, 90, 50), 0);
    EXPECT_EQ(alpha_at(out, 50, 9), 0);
    EXPECT_EQ(alpha_at(out, 50, 50), 255);
    EXPECT_EQ(alpha_at(out, 11, 50), 255);
    // The edge column's centre is 17.1 from the clamped point, radius 17.6: coverage 127.
    EXPECT_EQ(alpha_at(out, 10, 50), 127);
    // A corner pixel lies beyond the radius.
    EXPECT_EQ(alpha_at(out, 10, 10), 0);
    EXPECT_EQ(alpha_at(out, 89, 89), 0);
    // The corner arc: 45 degrees in, just inside the circle around (27.6, 27.6).
    EXPECT_EQ(alpha_at(out, 16, 16), 255);
    const std::uint8_t* centre = &out.rgba[(50 * 100 + 50) * 4];
    EXPECT_NEAR(centre[0], kRed.r, 1);
    EXPECT_NEAR(centre[1], kRed.g, 1);
    EXPECT_NEAR(centre[2], kRed.b, 1);
}

TEST(AppIconNormalise, WideFilledImageBecomesSquareWithOddMarginEvened) {
    // Side 200: 160.9375 rounds to 161, margin 39 is odd, so 162 at offset 19.
    const auto out = normalize_app_icon(filled(200, 100, kRed));
    ASSERT_EQ(out.width, 200u);
    ASSERT_EQ(out.height, 200u);
    EXPECT_EQ(alpha_at(out, 18, 100), 0);
    EXPECT_EQ(alpha_at(out, 20, 100), 255);
    EXPECT_EQ(alpha_at(out, 100, 18), 0);
    EXPECT_EQ(alpha_at(out, 100, 20), 255);
    EXPECT_EQ(alpha_at(out, 179, 100), 255);
    EXPECT_EQ(alpha_at(out, 181, 100), 0);
    EXPECT_GT(alpha_at(out, 19, 100), 0);
    EXPECT_LT(alpha_at(out, 19, 100), 255);
}

TEST(AppIconNormalise, ArtworkWithAMarginOrNoVisiblePixelIsJudgedByItsBox) {
    // 80 of 100 (fill 0.8): left as it is.
    auto margin = filled(100, 100, {0, 0, 0, 0});
    paint(margin, 10, 10, 90, 90, kRed);
    const auto kept = normalize_app_icon(margin);
    EXPECT_EQ(kept.width, 100u);
    EXPECT_EQ(kept.rgba, margin.rgba);

    // Alpha 12 does not count for the box: the visible 50 × 50 square keeps it unchanged.
    auto faint = filled(100, 100, {0, 0, 0, 12});
    paint(faint, 25, 25, 75, 75, kRed);
    EXPECT_EQ(normalize_app_icon(faint).rgba, faint.rgba);

    // Nothing visible counts as full: a 200 × 100 canvas comes back square.
    const auto empty = normalize_app_icon(filled(200, 100, {0, 0, 0, 0}));
    EXPECT_EQ(empty.width, 200u);
    EXPECT_EQ(empty.height, 200u);
}

TEST(AppIconNormalise, TinyImagesStayDefined) {
    // A 1-pixel side: radius 0.5, the pixel centre on the clamped point, coverage 127.
    const auto one = normalize_app_icon(filled(1, 1, kRed));
    ASSERT_EQ(one.width, 1u);
    EXPECT_EQ(alpha_at(one, 0, 0), 127);
    const auto two = normalize_app_icon(filled(2, 2, kRed));
    ASSERT_EQ(two.width, 2u);
    EXPECT_EQ(normalize_app_icon(AppIconImage{}).width, 0u);
}

TEST_F(AppIconFiles, PngLoadsNormalisedAndMakesEverySize) {
    ws::Image blue = ws::Image::blank(64, 64);
    std::fill(blue.pixels.begin(), blue.pixels.end(), 0xFF2040E0u);
    const auto path = write_png("AppIcon.png", blue);
    const auto image = load_app_icon_image(path);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 64u);
    EXPECT_EQ(alpha_at(*image, 0, 0), 0);      // shrunk with a margin
    EXPECT_EQ(alpha_at(*image, 32, 32), 255);
    for (const std::uint32_t side : {16u, 32u, 48u, 64u}) {
        const auto icon = make_app_icon(*image, side, path);
        ASSERT_TRUE(icon) << icon.error();
        EXPECT_EQ(icon->width, std::int32_t(side));
        EXPECT_EQ(icon->height, std::int32_t(side));
        EXPECT_EQ(ws::pixel_a(icon->at(0, 0)), 0) << side;
        EXPECT_EQ(ws::pixel_a(icon->at(side / 2, side / 2)), 255) << side;
    }
    for (const std::uint32_t side : {0u, 1025u})
        EXPECT_EQ(make_app_icon(*image, side, path).error(),
                  "Failed to create Linux app icon color bitmap from " + path.string());
    EXPECT_FALSE(make_app_icon(AppIconImage{}, 32, path));
}

TEST_F(AppIconFiles, SvgExtensionInAnyCaseIsDrawnAtItsOwnSizeSvgzIsNot) {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect x="10" y="5" width="20" height="20" fill="#0a0"/></svg>)";
    const auto upper = load_app_icon_image(write("icon.SVG", svg));
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(upper->width, 40u);  // fill 20/30 < 0.85: its own size, not square
    EXPECT_EQ(upper->height, 30u);
    EXPECT_EQ(alpha_at(*upper, 15, 10), 255);
    EXPECT_EQ(alpha_at(*upper, 5, 10), 0);
    // Straight alpha: the drawing's green survives at full strength.
    EXPECT_EQ(upper->rgba[(10 * 40 + 15) * 4 + 1], 0xAA);

    const auto svgz = write("icon.svgz", svg);
    EXPECT_TRUE(load_app_icon_image(svgz).error().starts_with("Failed to load Linux app icon " + svgz.string() + ": "));
}

TEST_F(AppIconFiles, HugeDrawingsAreDrawnAtMost1024ASide) {
    const auto big = load_app_icon_image(write(
        "big.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="40000" height="20000"><rect width="40000" height="20000" fill="#123"/></svg>)"));
    ASSERT_TRUE(big) << big.error();
    // Drawn at 1024 × 512, then filled artwork becomes a 1024 square.
    EXPECT_EQ(big->width, 1024u);
    EXPECT_EQ(big->height, 1024u);
}

TEST_F(AppIconFiles, RastersBeyond4096ASideAreRefusedBeforeDecoding) {
    // A PNG header declaring 4097 × 1 with no pixel data behind it.
    std::string header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x10\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    header += std::string(4, '\0');
    const auto path = write("wide.png", header);
    EXPECT_EQ(load_app_icon_image(path).error(),
              "Failed to load Linux app icon " + path.string() + ": " +
                  std::string(ws::to_string(ws::Error::ImageTooLarge)));

    // 4096 wide is within the cap (mostly transparent, so it stays as it is).
    ws::Image strip = ws::Image::blank(4096, 8);
    for (int x = 0; x < 2; ++x) strip.pixels[std::size_t(x)] = 0xFF000000u;
    const auto ok = load_app_icon_image(write_png("strip.png", strip));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->width, 4096u);
}

TEST_F(AppIconFiles, FailuresNameTheStepAndThePath) {
    const auto missing_svg = dir.path() / "none.svg";
    EXPECT_TRUE(load_app_icon_image(missing_svg).error().starts_with("Failed to read Linux SVG icon " + missing_svg.string() + ": "));
    const auto broken = write("broken.svg", "<svg not closed");
    EXPECT_TRUE(load_app_icon_image(broken).error().starts_with("Failed to parse Linux SVG icon " + broken.string() + ": "));
    const auto missing_png = dir.path() / "none.png";
    EXPECT_TRUE(load_app_icon_image(missing_png).error().starts_with("Failed to load Linux app icon " + missing_png.string() + ": "));
    // Markup under a raster name is not drawn.
    const auto markup = write("fake.png", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>)");
    EXPECT_FALSE(load_app_icon_image(markup));
    EXPECT_FALSE(app_icon_image_ok(load_app_icon_image(markup)));
}

// A FIFO or a link at the icon's name is refused at once, with the read error.
TEST_F(AppIconFiles, OnlyRegularFilesAreRead) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="4" height="4"/></svg>)";
    const auto regular = write("icon.svg", svg);
    ASSERT_TRUE(load_app_icon_image(regular));
    const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    std::filesystem::create_symlink(regular, dir.path() / "link.svg");
    std::filesystem::create_symlink(regular, dir.path() / "link.png");
    EXPECT_EQ(load_app_icon_image(dir.path() / "link.svg").error(),
              "Failed to read Linux SVG icon " + (dir.path() / "link.svg").string() + ": " + loop);
    EXPECT_EQ(load_app_icon_image(dir.path() / "link.png").error(),
              "Failed to load Linux app icon " + (dir.path() / "link.png").string() + ": " + loop);

    for (const auto& [name, error] : {std::pair{"fifo.svg", "Failed to read Linux SVG icon "},
                                      std::pair{"fifo.png", "Failed to load Linux app icon "}}) {
        const auto fifo = dir.path() / name;
        std::expected<AppIconImage, std::string> loaded;
        EXPECT_TRUE(ostrel::testing::returns_without_a_writer(fifo, [&] { loaded = load_app_icon_image(fifo); })) << name;
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error(), error + fifo.string() + ": " + std::make_error_code(std::errc::invalid_argument).message());
    }
}

// The start finds the shipped app icon and, beside it, the chrome icon; both
// are drawings or images that load.
TEST_F(AppIconFiles, TheShippedIconsAreFoundAndLoad) {
    ::unsetenv("ORVANE_APP_ICON_PATH");
    const auto assets = ostrel::testing::sample_assets();
    const auto app_icon = find_app_icon(assets, "app.ostrel.home");
    ASSERT_EQ(app_icon, assets / "AppIcon.png");
    const auto image = load_app_icon_image(*app_icon);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(make_app_icon(*image, 48, *app_icon));
    EXPECT_EQ(find_chrome_icon(*app_icon), assets / "icons" / "host-chrome.svg");

    // A drawing stands in for a missing "AppIcon.png"; a link or a folder does not count.
    write("AppIcon.svg", "<svg/>");
    EXPECT_EQ(find_app_icon(dir.path(), std::nullopt), dir.path() / "AppIcon.svg");
    std::filesystem::remove(dir.path() / "AppIcon.svg");
    std::filesystem::create_symlink(*app_icon, dir.path() / "AppIcon.png");
    EXPECT_EQ(find_app_icon(dir.path(), std::nullopt), std::nullopt);
    std::filesystem::create_directories(dir.path() / "app.home" / "public");
    const auto home_icon = write("app.home/public/AppIcon.png", "");
    EXPECT_EQ(find_app_icon(dir.path(), "app.home"), home_icon);
    ::setenv("ORVANE_APP_ICON_PATH", dir.path().c_str(), 1);
    EXPECT_EQ(find_app_icon(dir.path(), "app.home"), home_icon);
    ::unsetenv("ORVANE_APP_ICON_PATH");
}

}  // namespace
}  // namespace orvane::windows
