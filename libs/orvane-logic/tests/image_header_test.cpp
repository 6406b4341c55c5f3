// Image sizes read from headers alone, and a fuzz run over damaged ones.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/image_header.h"

namespace orvane::logic::fs {
namespace image_header_cases {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes padded(Bytes b, std::size_t n = 64) {
    b.resize(std::max(b.size(), n), 0);
    return b;
}

Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
    append(b, "IHDR");
    be32(b, w);
    be32(b, h);
    return padded(b);
}
Bytes jpeg(std::uint16_t w, std::uint16_t h, std::uint8_t sof = 0xC0) {
    // SOI, APP0 of 16 bytes, fill bytes, DHT before the frame, then the frame.
    Bytes b = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    b.resize(b.size() + 14, 0);
    for (int v : {0xFF, 0xFF, 0xC4, 0, 4, 0, 0, 0xFF, static_cast<int>(sof), 0, 17, 8, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 3}) b.push_back(static_cast<std::uint8_t>(v));
    return padded(b);
}
Bytes bmp(std::int32_t w, std::int32_t h, std::uint32_t header = 40) {
    Bytes b;
    append(b, "BM");
    b.resize(14, 0);
    le(b, header, 4);
    if (header == 12) {
        le(b, static_cast<std::uint32_t>(w), 2);
        le(b, static_cast<std::uint32_t>(h), 2);
    } else {
        le(b, static_cast<std::uint32_t>(w), 4);
        le(b, static_cast<std::uint32_t>(h), 4);
    }
    return padded(b);
}
Bytes riff(std::string_view chunk, const Bytes& data) {
    Bytes b;
    append(b, "RIFF");
    le(b, 100, 4);
    append(b, "WEBP");
    append(b, chunk);
    le(b, static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return padded(b);
}
Bytes heif(std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    Bytes ipco;
    for (auto [w, h] : sizes) {
        be32(ipco, 20);
        append(ipco, "ispe");
        be32(ipco, 0);
        be32(ipco, w);
        be32(ipco, h);
    }
    Bytes b;
    be32(b, 16);
    append(b, "ftypheic");
    be32(b, 0);
    be32(b, 12 + 8 + 8 + static_cast<std::uint32_t>(ipco.size()));
    append(b, "meta");
    be32(b, 0);
    be32(b, 8 + 8 + static_cast<std::uint32_t>(ipco.size()));
    append(b, "iprp");
    be32(b, 8 + static_cast<std::uint32_t>(ipco.size()));
    append(b, "ipco");
    b.insert(b.end(), ipco.begin(), ipco.end());
    return b;
}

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

// Damaged and random headers of every format: any answer, never a read
// outside the bytes (run under the sanitizers in CI).
TEST(ImageHeader, FuzzedHeadersNeverReadOutOfBounds) {
    const std::vector<Bytes> seeds = {png(5, 5), jpeg(9, 9), bmp(2, 2), riff("VP8L", bytes({0x2F, 1, 2, 3, 4})),
                                      riff("VP8X", Bytes(10, 1)), bytes({0, 0, 1, 0, 9, 0}), heif({{1, 2}}),
                                      bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}), bytes({'G', 'I', 'F', '8', '7', 'a'})};
    std::mt19937 random(20261218);
    std::size_t answered = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            switch (random() % 3) {
                case 0: b[random() % b.size()] = static_cast<std::uint8_t>(random()); break;
                case 1: b.resize(random() % (b.size() + 1)); break;
                default: b.push_back(static_cast<std::uint8_t>(random())); break;
            }
        }
        // Exact-size copies, so that a read past the end is caught.
        const auto exact = std::make_unique<std::uint8_t[]>(b.size());
        std::copy(b.begin(), b.end(), exact.get());
        auto size = read_image_size(std::span<const std::uint8_t>(exact.get(), b.size()));
        if (size || !size.error().empty()) ++answered;
    }
    EXPECT_EQ(answered, 20000u);
}

}  // namespace image_header_cases
}  // namespace orvane::logic::fs
