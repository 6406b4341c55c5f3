// Video frames as pictures: the fit rule as a table, the triangle resampler on
// a picture it must keep and one it must average, and a real clip whose frame
// is never written over a file that exists already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "orvane/platform/video_thumbnail.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(VideoThumbnailSize, ShrinksToTheBoundsAndNeverEnlarges) {
    struct Row {
        std::uint32_t w, h;
        std::optional<std::uint32_t> bw, bh;
        std::pair<std::uint32_t, std::uint32_t> expected;
    };
    const Row rows[] = {
        {320, 240, {}, {}, {320, 240}},          {320, 240, 1000, 1000, {320, 240}},
        {320, 240, 100, {}, {100, 75}},           {320, 240, {}, 60, {80, 60}},
        {320, 240, 100, 30, {40, 30}},            {1920, 1080, 1, {}, {1, 1}},
        {1920, 1080, 0, {}, {1, 1}},              {333, 100, 100, {}, {100, 30}},
        {320, 240, 4294967295u, {}, {320, 240}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(thumbnail_size(r.w, r.h, r.bw, r.bh), r.expected) << r.w << "x" << r.h;
}

TEST(VideoThumbnailResample, KeepsAFlatColourAndAveragesStripes) {
    RgbaImage flat{64, 48, {}};
    for (std::size_t i = 0; i < 64 * 48; ++i)
        for (std::uint8_t c : {std::uint8_t(10), std::uint8_t(200), std::uint8_t(30), std::uint8_t(255)})
            flat.pixels.push_back(c);
    const auto small = resample_triangle(flat, 7, 5);
    ASSERT_EQ(small.pixels.size(), 7u * 5 * 4);
    for (std::size_t i = 0; i < small.pixels.size(); i += 4)
        EXPECT_EQ(std::vector<std::uint8_t>(small.pixels.begin() + long(i), small.pixels.begin() + long(i) + 4),
                  (std::vector<std::uint8_t>{10, 200, 30, 255}));
    // Black and white columns halved: every pixel is mid grey.
    RgbaImage stripes{64, 2, std::vector<std::uint8_t>(64 * 2 * 4, 255)};
    for (std::size_t x = 0; x < 64; x += 2)
        for (std::size_t y = 0; y < 2; ++y)
            for (int c = 0; c < 3; ++c) stripes.pixels[(y * 64 + x) * 4 + std::size_t(c)] = 0;
    const auto half = resample_triangle(stripes, 32, 1);
    for (std::size_t x = 1; x < 31; ++x) EXPECT_NEAR(half.pixels[x * 4], 128, 2) << x;
}

TEST(VideoThumbnailFile, AFrameIsWrittenOnlyIntoAFileOfItsOwn) {
    ostrel::testing::TempDir dir;
    const auto clip = dir.path() / "clip.webm";
    const auto make = fmt::format(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=green:s=96x64:r=10:d=1 -c:v libvpx '{}'", clip.string());
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(dir.path() / "taken.jpg") << "kept";
    VideoThumbnailRequest r;
    r.source = clip.string();
    r.output = dir.path() / "taken.jpg";
    auto refused = extract_video_thumbnail(r);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(to_string(refused.error()).find("failed to create " + r.output.string()) != std::string::npos)
        << to_string(refused.error());
    std::ifstream in(r.output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");

    r.output = dir.path() / "new" / "frame.tmp";
    r.format_path = dir.path() / "frame.Png";
    r.max_width = 48;
    auto written = extract_video_thumbnail(r);
    ASSERT_TRUE(written) << to_string(written.error());
    EXPECT_EQ(written->output, r.output);
    EXPECT_EQ(written->mime, "image/png");
    EXPECT_EQ(std::pair(written->width, written->height), std::pair(48u, 32u));
    EXPECT_TRUE(fs::is_regular_file(r.output));

    r.source = "";
    auto empty = extract_video_thumbnail(r);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, PlatformError::Kind::InvalidParameter) << to_string(empty.error());
}

}  // namespace
}  // namespace orvane::platform
