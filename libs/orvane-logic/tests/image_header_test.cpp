// Image sizes read from headers alone.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/image_header.h"
#include "image_bytes.h"

namespace orvane::logic::fs {
namespace image_header_cases {

using namespace image_bytes;

std::string size_text(const Bytes& b) {
    auto size = read_image_size(b);
    return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.error();
}

TEST(ImageHeader, SizesOfEachFormat) {
    Bytes gif;
    append(gif, "GIF89a");
    le(gif, 640, 2);
    le(gif, 480, 2);
    Bytes ico = bytes({0, 0, 1, 0, 2, 0, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ico[22] = 0;  // the second entry: 256 wide, 16 high
    ico[23] = 16;
    Bytes tiff_le = bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0});
    for (auto [tag, type, value] : {std::tuple{256, 3, 300}, std::tuple{257, 4, 70000}}) {
        le(tiff_le, tag, 2);
        le(tiff_le, type, 2);
        le(tiff_le, 1, 4);
        le(tiff_le, value, 4);
    }
    Bytes tiff_be = bytes({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 1, 0, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0, 1, 1, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0});
    const Bytes short_png = png(1, 1);
    const std::vector<std::pair<Bytes, std::string>> rows = {
        {png(1920, 1080), "1920x1080"},
        {padded(gif), "640x480"},
        {jpeg(800, 600), "800x600"},
        {jpeg(3, 2, 0xC2), "3x2"},
        {bmp(320, 240), "320x240"},
        {bmp(320, -240), "320x240"},
        {bmp(7, 5, 12), "7x5"},
        {riff("VP8 ", bytes({0, 0, 0, 0x9D, 0x01, 0x2A, 0x90, 0x01, 0x2C, 0x01})), "400x300"},
        {riff("VP8L", bytes({0x2F, 0x3F, 0x40, 0x1F, 0x00})), "64x126"},
        {riff("VP8X", bytes({0, 0, 0, 0, 0x1F, 0x03, 0, 0x0F, 0x02, 0})), "800x528"},
        {padded(ico), "256x16"},
        {padded(tiff_le), "300x70000"},
        {padded(tiff_be), "5x6"},
        {heif({{512, 384}, {4032, 3024}}), "4032x3024"},
        {Bytes(11, 0x89), "unexpected end of file"},
        {Bytes(), "unexpected end of file"},
        {bytes({'<', 's', 'v', 'g', ' ', 'w', 'i', 'd', 't', 'h', '=', '1', '>'}), "unsupported image format"},
        {Bytes(short_png.begin(), short_png.begin() + 14), "unexpected end of file"},
        {padded(bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2})), "JPEG header is damaged"},
        {heif({}), "unexpected end of file"},
    };
    for (const auto& [data, expected] : rows) EXPECT_EQ(size_text(data), expected) << expected;
}

}  // namespace image_header_cases
}  // namespace orvane::logic::fs
