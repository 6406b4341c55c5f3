// Screenshots over ADB: the raw frame scaled down and encoded as JPEG here,
// and the full-size PNG of "screencap -p" when the frame cannot be read.
#include "ostrel/adb/screen.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <memory>
#include <string>

#include "ostrel/adb/testing/fake_adbd.h"
#include "test_keys.h"

namespace ostrel::adb {
namespace {

using testing::FakeAdbd;

void put_word(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A raw frame of one colour: its header (`colour_space` adds the newer word) and RGBA rows.
std::string raw_frame(std::uint32_t width, std::uint32_t height, std::uint32_t format, bool colour_space) {
    std::string out;
    put_word(out, width);
    put_word(out, height);
    put_word(out, format);
    if (colour_space) put_word(out, 0);
    for (std::uint32_t i = 0; i < width * height; ++i) out += std::string("\xC8\x32\x14\xFF", 4);
    return out;
}

struct Decoded {
    int width = 0, height = 0;
    unsigned char r = 0, g = 0, b = 0;  // the first pixel
};
std::optional<Decoded> decode(const std::string& jpeg) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    Decoded d;
    int sub = 0, space = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(handle.get(), bytes, jpeg.size(), &d.width, &d.height, &sub, &space) != 0) return std::nullopt;
    std::string rgb(std::size_t(d.width) * d.height * 3, '\0');
    if (tjDecompress2(handle.get(), bytes, jpeg.size(), reinterpret_cast<unsigned char*>(rgb.data()), d.width, 0, d.height,
                      TJPF_RGB, 0) != 0)
        return std::nullopt;
    d.r = rgb[0], d.g = rgb[1], d.b = rgb[2];
    return d;
}

TEST(ScreenshotTest, TheRawFrameBecomesAJpegNoWiderThanAskedWithItsAspectKept) {
    const std::string png = std::string(kPngSignature) + "rest";
    struct Case {
        const char* name;
        std::string frame;
        std::uint32_t max_width;
        int width, height;  // 0: the PNG
    } cases[] = {
        {"scaled down", raw_frame(400, 300, 1, true), 200, 200, 150},
        {"an odd height rounds", raw_frame(300, 101, 2, false), 150, 150, 51},
        {"never enlarged", raw_frame(120, 80, 1, true), 720, 120, 80},
        {"a one-pixel-high strip", raw_frame(1000, 1, 1, true), 64, 64, 1},
        {"another pixel format", raw_frame(16, 16, 4, true), 720, 0, 0},
        {"cut short", raw_frame(16, 16, 1, true).substr(0, 200), 720, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbd::Options options;
        options.accepted_keys = {testing_keys::first()};
        options.on_service = [&](std::string_view service) -> std::optional<std::string> {
            if (service == "exec:'screencap'") return c.frame;
            if (service == "exec:'screencap' '-p'") return png;
            return std::nullopt;
        };
        FakeAdbd fake(options);
        Device device("127.0.0.1", fake.port(), testing_keys::first());
        auto shot = screenshot(device, c.max_width, 90);
        ASSERT_TRUE(shot) << shot.error().message;
        if (c.width == 0) {
            EXPECT_EQ(*shot, png);
            continue;
        }
        ASSERT_TRUE(shot->starts_with(kJpegStart));
        const auto decoded = decode(*shot);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        EXPECT_NEAR(decoded->r, 200, 6);
        EXPECT_NEAR(decoded->g, 50, 6);
        EXPECT_NEAR(decoded->b, 20, 6);
    }
}

TEST(ScreenshotTest, TheQualityDecidesTheJpegsSize) {
    std::string frame = raw_frame(256, 256, 1, true);
    for (std::size_t i = 16; i < frame.size(); ++i) frame[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::size_t i = 19; i < frame.size(); i += 4) frame[i] = '\xFF';
    FakeAdbd::Options options;
    options.accepted_keys = {testing_keys::first()};
    options.on_service = [&](std::string_view service) -> std::optional<std::string> {
        if (service == "exec:'screencap'") return frame;
        return std::nullopt;
    };
    FakeAdbd fake(options);
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    const auto low = screenshot(device, 720, 10), high = screenshot(device, 720, 95);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size() * 2, high->size());
}

}  // namespace
}  // namespace ostrel::adb
