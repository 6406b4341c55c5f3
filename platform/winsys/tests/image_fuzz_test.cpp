// Images on arbitrary bytes: every input decodes within the limits or is
// refused; the declared size is judged before anything is allocated for it.
#include <gtest/gtest.h>

#include <ostrel/winsys/image.h>

#include "ostrel/testing/fuzz.h"

namespace {

using namespace ostrel::winsys;

// Starts a fuzz run from real pictures, small hand-made files and format markers, and decodes each
// input the helper produces under deliberately small limits. An input must either fail with one of
// two errors or give an image whose size and pixel count agree with those limits. The binary seeds
// are kept as hex text and turned into bytes before the run starts.
std::string from_hex(std::string_view hex) {
    std::string out;
    // Two digits make one byte, so "89" gives 0x89; an odd last digit is dropped and zero bytes
    // are kept.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Fuzz, ImageHeaders) {
    const std::vector<std::string> seeds = {
        ostrel::testing::source_file("assets/AppIcon.png"),
        ostrel::testing::source_file("assets/icons/tray.svg"),
        // A 2 × 2 PNG, a 1 × 1 GIF, a 1 × 1 BMP and a 1 × 1 ICO.
        from_hex("89504e470d0a1a0a0000000d494844520000000200000002080600000072b60d240000001149444154789c63f8cfc0f01f"
                 "8419600c0047ca07f967596eb70000000049454e44ae426082"),
        from_hex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b"),
        from_hex("424d3a0000000000000036000000280000000100000001000000010018000000000004000000130b0000130b0000000000"
                 "000000000000ff0000"),
        from_hex("0000010001000101000001002000300000001600000028000000010000000200000001002000000000000800000000000000"
                 "00000000000000000000000000ff00ff00000000"),
        // A PNG header declaring 100000 × 100000.
        from_hex("89504e470d0a1a0a0000000d49484452000186a0000186a00806000000"),
    };
    DecodeLimits limits;
    limits.max_width = 512;
    limits.max_height = 512;
    // This is 131072, half of 512 × 512, so the pixel limit bites on its own: 512 × 256 just fits,
    // 512 × 257 does not.
    limits.max_pixels = 128 * 1024;
    limits.max_bytes = 64 * 1024;
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view input) {
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
            auto image = decode_image(bytes, limits);
            if (!image) {
                EXPECT_TRUE(image.error() == Error::ImageDecode || image.error() == Error::ImageTooLarge);
                return;
            }
            EXPECT_GT(image->width, 0);
            EXPECT_GT(image->height, 0);
            EXPECT_LE(image->width, limits.max_width);
            EXPECT_LE(image->height, limits.max_height);
            // Widened before the multiplication, so that a huge size cannot wrap around and pass.
            EXPECT_LE(std::uint64_t(image->width) * std::uint64_t(image->height), limits.max_pixels);
            // One element per pixel, with no padding between rows.
            EXPECT_EQ(image->pixels.size(), std::size_t(image->width) * std::size_t(image->height));
        },
        {.max_size = 16 * 1024,
         .dictionary = {"IHDR", "IDAT", "IEND", "GIF89a", "BM", "RIFF", "WEBPVP8 ", "<svg", "width=\"99999\"",
                        "\xff\xd8\xff\xe0", "\x00\x01\x86\xa0"}});
}

}  // namespace
