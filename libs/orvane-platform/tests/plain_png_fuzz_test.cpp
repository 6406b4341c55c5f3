// The plain PNG reader on arbitrary bytes: every input is read within its
// bounds and gives pixels of the declared size, an error, or none. Half of the
// inputs get their chunk checksums made good again, so that the mutations
// reach the image data and the filters behind them.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <string>
#include <vector>

#include "ostrel/testing/fuzz.h"
#include "plain_png.h"

namespace {

using orvane::platform::detail::read_plain_png;

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (24 - 8 * i)));
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, std::uint32_t(data.size()));
    out += type;
    out += data;
    put32(out, 0);  // made good below
}

// A PNG of `rows` (each with its filter byte), the image data in two chunks.
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint8_t colour, const std::string& rows) {
    std::string out("\x89PNG\r\n\x1a\n", 8), header;
    put32(header, width);
    put32(header, height);
    header += std::string{char(8), char(colour), 0, 0, 0};
    chunk(out, "IHDR", header);
    std::string packed(rows.size() + 64, '\0');
    auto* compressor = libdeflate_alloc_compressor(6);
    packed.resize(libdeflate_zlib_compress(compressor, rows.data(), rows.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(compressor);
    chunk(out, "IDAT", packed.substr(0, packed.size() / 2));
    chunk(out, "IDAT", packed.substr(packed.size() / 2));
    chunk(out, "IEND", "");
    return out;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Each whole chunk's checksum written as it should be.
std::string with_good_crcs(std::string png) {
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = be32(png, at);
        if (length > png.size() - at - 12) break;
        const auto crc = libdeflate_crc32(0, png.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i) png[at + 8 + length + std::size_t(i)] = char(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return png;
}

TEST(Fuzz, PlainPngReader) {
    const std::vector<std::string> seeds = {
        // 3 × 3 RGB with rows of every filter but None, 4 × 2 grey with None and Paeth.
        with_good_crcs(make_png(3, 3, 2, std::string("\x01\x10\x20\x30\x01\x02\x03\x04\x05\x06", 10) +
                                             std::string("\x03\x90\x80\x70\x60\x50\x40\x30\x20\x10", 10) +
                                             std::string("\x04\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10))),
        with_good_crcs(make_png(4, 2, 0, std::string("\x00\x01\x02\x03\x04\x04\x05\x06\x07\x08", 10))),
        // A header alone that declares 100000 × 100000.
        with_good_crcs(make_png(100000, 100000, 2, "").substr(0, 33)),
    };
    constexpr std::uint64_t kLimit = 1 << 20;
    std::size_t run = 0, decoded = 0;
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view input) {
            std::string bytes(input);
            if (++run % 2 == 0) bytes = with_good_crcs(std::move(bytes));
            auto read = read_plain_png(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), kLimit);
            if (!read || !*read) return;
            ++decoded;
            const auto& image = **read;
            ASSERT_TRUE(image.channels == 1 || image.channels == 3);
            ASSERT_GT(image.width, 0u);
            ASSERT_GT(image.height, 0u);
            EXPECT_LE(std::uint64_t(image.width) * image.height * std::uint64_t(image.channels), kLimit);
            EXPECT_EQ(image.stride, std::size_t(image.width) * std::size_t(image.channels) + 1);
            // Every byte of every row is there to read.
            unsigned sum = 0;
            for (std::uint32_t y = 0; y < image.height; ++y)
                for (std::size_t x = 0; x + 1 < image.stride; ++x) sum += image.pixels[y * image.stride + x];
            (void)sum;
        },
        {.max_size = 4096, .dictionary = {"IHDR", "IDAT", "IEND", "PLTE", "tRNS", "gAMA", "\x78\x9c", "\x00\x00\x00\x00"}});
    // The seeds' pictures at least: the runs reached the filters.
    EXPECT_GE(decoded, 2u);
}

}  // namespace
