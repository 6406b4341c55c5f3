// Live frames decode to the pixels another decoder reads from the same PNG:
// every row filter, with and without alpha, and damaged pictures refused.
#include <ostrel/winsys/image.h>
#include <ostrel/winsys/webview_content.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel::winsys {
namespace {

// Builds PNG files byte by byte and checks the live-frame decoder against the general one, then
// checks that damaged copies fail with the right error. A pattern is filtered row by row, wrapped
// in an uncompressed zlib stream and cut into chunks, with lengths and checksums written most
// significant byte first. Each builder appends to a byte vector, so the order of the calls is the
// order in the file.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(v >> shift));
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // The bracket is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& body) {
    put32(png, std::uint32_t(body.size()));
    // Noted after the length is written, because the checksum covers the type and the body but not
    // the length.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    put32(png, crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored blocks: no compressor needed to make a test picture.
std::vector<std::uint8_t> stored_zlib(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t at = 0;
    // The body runs at least once, so empty data still gets the final block the stream needs.
    do {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        // Only the last block is marked final: 70000 bytes become 65535 with a 0 and 4465 with a
        // 1.
        out.push_back(at + n == data.size() ? 1 : 0);
        out.push_back(std::uint8_t(n)), out.push_back(std::uint8_t(n >> 8));
        // The length again with its bits inverted, as the format demands: 16 is written 10 00 EF
        // FF.
        out.push_back(std::uint8_t(~n)), out.push_back(std::uint8_t(~n >> 8));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1, b = 0;
    // Adler-32, reduced at every byte so the sums cannot overflow.
    for (auto byte : data) a = (a + byte) % 65521, b = (b + a) % 65521;
    put32(out, b << 16 | a);
    return out;
}

std::uint8_t paeth(int a, int b, int c) {
    // Worked in int, as p may leave the byte range. For a 10, b 20, c 10, p is 20 and b wins; ties
    // go to a, then b.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// An 8-bit RGB or RGBA PNG of a pattern with edges and gradients, each row
// filtered with `filter(y)`.
std::vector<std::uint8_t> make_png(int width, int height, bool alpha, int (*filter)(int)) {
    const std::size_t bpp = alpha ? 4 : 3, stride = std::size_t(width) * bpp;
    std::vector<std::uint8_t> pixels(stride * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &pixels[std::size_t(y) * stride + std::size_t(x) * bpp];
            p[0] = std::uint8_t(x * 7 + y), p[1] = std::uint8_t((x / 3 + y * 5) ^ 0x5A), p[2] = std::uint8_t(x * y);
            // Every third diagonal is opaque and the rest vary, so the alpha handling meets many
            // values.
            if (alpha) p[3] = std::uint8_t((x + y) % 3 == 0 ? 255 : (x * 13 + y * 29) % 256);
        }
    std::vector<std::uint8_t> filtered;
    for (int y = 0; y < height; ++y) {
        const int f = filter(y);
        filtered.push_back(std::uint8_t(f));
        const auto* row = &pixels[std::size_t(y) * stride];
        const auto* up = y > 0 ? row - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Left means one whole pixel back, not one byte. Neighbours outside the picture count
            // as 0.
            const int a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
            const int predicted = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth(a, b, c) : 0;
            // Wraps modulo 256: 5 less a predicted 10 is stored as 251, and the decoder's addition
            // wraps back to 5.
            filtered.push_back(std::uint8_t(row[i] - predicted));
        }
    }
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, std::uint32_t(width)), put32(header, std::uint32_t(height));
    // Bit depth 8, then colour type 6 with alpha or 2 without, then default compression and
    // filtering and no interlacing.
    header.insert(header.end(), {8, std::uint8_t(alpha ? 6 : 2), 0, 0, 0});
    chunk(png, "IHDR", header);
    // Split in two chunks, as a browser does.
    const auto data = stored_zlib(filtered);
    const auto half = std::ptrdiff_t(data.size() / 2);
    chunk(png, "IDAT", {data.begin(), data.begin() + half});
    chunk(png, "IDAT", {data.begin() + half, data.end()});
    chunk(png, "IEND", {});
    return png;
}

TEST(LiveFrame, EveryRowFilterWithAndWithoutAlphaDecodesAsTheGeneralDecoderDoes) {
    struct Case {
        const char* name;
        int (*filter)(int);
    };
    const Case cases[] = {{"none", [](int) { return 0; }},    {"sub", [](int) { return 1; }},
                          {"up", [](int) { return 2; }},      {"average", [](int) { return 3; }},
                          {"paeth", [](int) { return 4; }},   {"mixed", [](int y) { return y % 5; }}};
    // Rows of many 16-byte runs with a rest, of one run with a rest, and of one pixel.
    const std::pair<int, int> sizes[] = {{37, 23}, {6, 4}, {1, 3}};
    for (const auto& c : cases)
        for (const auto& [width, height] : sizes)
            for (const bool alpha : {false, true}) {
                const auto png = make_png(width, height, alpha, c.filter);
                const auto ours = decode_live_frame(png);
                const auto reference = decode_image(png);
                // Checked first, so a badly built test picture is not blamed on the live decoder.
                ASSERT_TRUE(reference.has_value()) << c.name;
                ASSERT_TRUE(ours.has_value()) << c.name << (alpha ? " with alpha" : "");
                ASSERT_EQ(ours->width, width);
                ASSERT_EQ(ours->height, height);
                EXPECT_EQ(compare_images(*ours, *reference, 0).max_channel_delta, 0)
                    << c.name << (alpha ? " with alpha" : "") << " at " << width << "x" << height;
                // Into the words of an older frame, larger or smaller, that still hold its pixels.
                for (const std::size_t words : {std::size_t(width * height + 500), std::size_t(1)}) {
                    Image older;
                    older.pixels.assign(words, 0xDEADBEEFu);
                    const auto again = decode_live_frame(png, std::move(older));
                    ASSERT_TRUE(again.has_value()) << c.name;
                    // Vector equality includes the length, so surplus old words must be gone and
                    // none of their filler may show.
                    EXPECT_EQ(again->pixels, ours->pixels) << c.name << (alpha ? " with alpha" : "") << ", " << words << " words";
                }
            }
}

TEST(LiveFrame, DamagedOrOversizedPicturesAreRefused) {
    const auto good = make_png(16, 8, false, [](int y) { return y % 5; });
    auto truncated = good;
    // Removes the 12-byte IEND chunk, the last IDAT's checksum and 24 bytes of its body.
    truncated.resize(good.size() - 40);
    auto bad_filter = make_png(16, 8, false, [](int) { return 0; });
    // The first row's filter byte sits after the IDAT header and the zlib and block headers.
    bad_filter[8 + 25 + 8 + 2 + 5] = 7;
    auto huge = good;
    // The width becomes 0x7F000010. The header's checksum is left stale, so the size must be
    // refused before that is complained of.
    huge[16] = 0x7F;  // the width's high byte
    EXPECT_EQ(decode_live_frame(truncated).error(), Error::ImageDecode);
    EXPECT_EQ(decode_live_frame(bad_filter).error(), Error::ImageDecode);
    EXPECT_EQ(decode_live_frame(huge).error(), Error::ImageTooLarge);
    // The untouched picture decodes, so the refusals above come from the damage.
    EXPECT_TRUE(decode_live_frame(good).has_value());
}

}  // namespace
}  // namespace ostrel::winsys
