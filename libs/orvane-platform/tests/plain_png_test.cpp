// The plain PNG reader against libpng on files libpng writes with each filter
// and with the image data cut into many chunks, what it leaves to libpng,
// and damaged files.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/platform/image_compress.h"
#include "plain_png.h"

namespace orvane::platform::detail {
namespace {

constexpr std::uint64_t kLimit = 512ull << 20;

struct Options {
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int filters = PNG_ALL_FILTERS;
    bool interlaced = false;
    bool transparency = false;
    bool gamma = false;
};

int channels_of(int colour) {
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 3;
    }
}

// Noise with smooth runs, so that every filter has something to do.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, int channels) {
    std::vector<std::uint8_t> out(std::size_t(width) * height * std::size_t(channels));
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = (i / 97) % 2 ? std::uint8_t(seed >> 24) : std::uint8_t(i / std::size_t(channels) % width);
    }
    return out;
}

// A PNG of `pixels` from libpng, its image data in chunks of 512 bytes.
std::string write_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                      const Options& options) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, options.depth, options.colour,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
    png_set_compression_buffer_size(png, 512);
    if (options.transparency) {
        png_color_16 key{};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (options.gamma) png_set_gAMA(png, info, 1.0 / 1.8);
    png_write_info(png, info);
    const std::size_t row = std::size_t(width) * std::size_t(channels_of(options.colour)) * std::size_t(options.depth / 8);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + row * y);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<std::expected<PlainPng, std::string>> read(std::string bytes) {
    return read_plain_png(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), kLimit);
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Where the first chunk of `type` starts (its length field).
std::size_t chunk_at(const std::string& png, const char* type) {
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + be32(png, at))
        if (png.compare(at + 4, 4, type) == 0) return at;
    return std::string::npos;
}

std::string with_crc(std::string png, std::size_t chunk) {
    const auto length = be32(png, chunk);
    const auto crc = libdeflate_crc32(0, png.data() + chunk + 4, length + 4);
    for (int i = 0; i < 4; ++i) png[chunk + 8 + length + std::size_t(i)] = char(crc >> (24 - 8 * i));
    return png;
}

TEST(PlainPng, EveryFilterGivesTheRowsLibpngWrote) {
    struct Case {
        int colour, filters;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_NONE, 37, 20},  {PNG_COLOR_TYPE_RGB, PNG_FILTER_SUB, 37, 20},
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_UP, 37, 20},    {PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG, 37, 20},
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 37, 20}, {PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 301, 77},
        {PNG_COLOR_TYPE_GRAY, PNG_FILTER_AVG, 19, 9},   {PNG_COLOR_TYPE_GRAY, PNG_FILTER_PAETH, 19, 9},
        {PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 1, 1},   {PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 1, 40},
        // Paeth rows of one and two pixels: the last pixel of a row is read and written apart.
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 1, 9},   {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 2, 9},
        // Enough noise that each of Paeth's three picks and their ties come up in every channel.
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 513, 64},
        // Groups of rows with two Paeth rows or more are undone as a wavefront over
        // blocks of 64 pixels, Paeth blocks two at a time: rows of whole blocks, of a
        // block and a bit, mixed filters, and a short last group.
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH | PNG_FILTER_UP | PNG_FILTER_SUB, 130, 37},
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH | PNG_FILTER_AVG, 128, 33},
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 65, 19},
        {PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 64, 18},
        {PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 1000, 50},
    };
    for (const auto& c : cases) {
        const int channels = channels_of(c.colour);
        const auto pixels = picture(c.width, c.height, channels);
        const auto png = write_png(pixels, c.width, c.height, {.colour = c.colour, .filters = c.filters});
        ASSERT_FALSE(png.empty());
        auto got = read(png);
        ASSERT_TRUE(got) << c.filters;
        ASSERT_TRUE(*got) << got->error();
        const auto& image = **got;
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        ASSERT_EQ(image.channels, channels);
        const std::size_t row = std::size_t(c.width) * std::size_t(channels);
        for (std::uint32_t y = 0; y < c.height; ++y)
            ASSERT_EQ(std::memcmp(image.pixels + image.stride * y, pixels.data() + row * y, row), 0)
                << "filters " << c.filters << ", " << c.width << "x" << c.height << ", row " << y;
    }
}

TEST(PlainPng, OtherKindsAreLeftToLibpng) {
    const auto rgb = picture(16, 8, 3);
    const auto rgba = picture(16, 8, 4);
    const auto wide = picture(16, 8, 6);
    const std::pair<const char*, std::string> cases[] = {
        {"alpha", write_png(rgba, 16, 8, {.colour = PNG_COLOR_TYPE_RGB_ALPHA})},
        {"16-bit", write_png(wide, 16, 8, {.depth = 16})},
        {"interlaced", write_png(rgb, 16, 8, {.interlaced = true})},
        {"transparency", write_png(rgb, 16, 8, {.transparency = true})},
        {"gamma", write_png(rgb, 16, 8, {.gamma = true})},
        {"not a PNG", std::string("GIF89a") + std::string(64, '\0')},
    };
    for (const auto& [name, png] : cases) EXPECT_FALSE(read(png)) << name;
}

TEST(PlainPng, DamagedFilesAreRefusedAndALargeDeclaredSizeBeforeAnyAllocation) {
    const auto pixels = picture(64, 32, 3);
    const auto good = write_png(pixels, 64, 32, {});
    const auto idat = chunk_at(good, "IDAT");
    ASSERT_NE(idat, std::string::npos);
    const auto iend = chunk_at(good, "IEND");
    ASSERT_NE(iend, std::string::npos);

    auto bad_crc = good;
    bad_crc[idat + 8] = char(bad_crc[idat + 8] ^ 0x40);
    // Fewer rows than declared: the height doubled, the header's checksum made good.
    auto short_data = good;
    short_data[8 + 8 + 7] = char(64);
    short_data = with_crc(short_data, 8);
    // The image data flipped behind a good checksum: not a zlib stream any more.
    auto bad_stream = good;
    bad_stream[idat + 8] = char(0xFF);
    bad_stream = with_crc(bad_stream, idat);
    auto unknown_filter = write_png(picture(4, 1, 3), 4, 1, {.filters = PNG_FILTER_NONE});
    // A 100000 × 100000 RGB header alone: 30 GB declared.
    auto huge = good.substr(0, 8 + 25);
    for (const std::size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\x00\x01\x86\xA0", 4));
    huge = with_crc(huge, 8);
    auto past_end = good;
    past_end[idat] = char(0x7F);

    const std::pair<std::string, std::string> cases[] = {
        {bad_crc, "IDAT chunk has a bad checksum"},
        {good.substr(0, idat + 30), "PNG chunk runs past the end of the file"},
        {good.substr(0, iend), "PNG ends before its IEND chunk"},
        {short_data, "PNG image data is shorter than its declared size"},
        {bad_stream, "PNG image data is not a valid zlib stream"},
        {huge, "image of 100000x100000 pixels needs more than 536870912 bytes decoded"},
        {past_end, "PNG chunk runs past the end of the file"},
    };
    for (const auto& [png, why] : cases) {
        auto got = read(png);
        ASSERT_TRUE(got) << why;
        ASSERT_FALSE(*got) << why;
        EXPECT_EQ(got->error(), why);
    }

    // A row whose filter byte is 5, behind a good stream and checksum.
    const auto at = chunk_at(unknown_filter, "IDAT");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::uint8_t> raw(1 + 12, 0);
    raw[0] = 5;
    std::vector<std::uint8_t> packed(64);
    auto* compressor = libdeflate_alloc_compressor(6);
    ASSERT_NE(compressor, nullptr);
    const auto packed_size = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), packed.data(), packed.size());
    libdeflate_free_compressor(compressor);
    ASSERT_GT(packed_size, 0u);
    std::string chunk(4, '\0');
    for (int i = 0; i < 4; ++i) chunk[std::size_t(i)] = char(packed_size >> (24 - 8 * i));
    chunk += "IDAT" + std::string(reinterpret_cast<const char*>(packed.data()), packed_size) + std::string(4, '\0');
    unknown_filter.replace(at, 12 + be32(unknown_filter, at), chunk);
    auto got = read(with_crc(unknown_filter, at));
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), "PNG row has an unknown filter type");
}

// Through compressImage: a PNG left to libpng comes out as the same pixels
// read by the reader of our own would, and a damaged one is refused.
TEST(PlainPng, CompressionGivesTheSameFileWhicheverDecoderReadIt) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("plain-png-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    const auto compressed = [&](const fs::path& source) -> std::string {
        CompressImageRequest request;
        request.source = source.string();
        request.output_folder = dir / "out";
        request.width = 150;
        auto out = compress_image(request);
        if (!out) return "error: " + out.error().text;
        std::ifstream in(*out, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        fs::remove(*out);
        return bytes;
    };
    // The larger one is resampled on threads while its filters are still being undone.
    for (const auto& [width, height] : {std::pair(333u, 201u), std::pair(1601u, 1001u)})
        for (const int colour : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY}) {
            const auto pixels = picture(width, height, channels_of(colour));
            const auto plain = write("plain.png", write_png(pixels, width, height, {.colour = colour}));
            const auto interlaced =
                write("interlaced.png", write_png(pixels, width, height, {.colour = colour, .interlaced = true}));
            const auto ours = compressed(plain);
            ASSERT_FALSE(ours.starts_with("error: ")) << ours;
            EXPECT_EQ(ours, compressed(interlaced)) << colour << " " << width;
        }
    auto damaged = write_png(picture(64, 32, 3), 64, 32, {});
    damaged[chunk_at(damaged, "IDAT") + 8] ^= 0x40;
    EXPECT_EQ(compressed(write("damaged.png", damaged)), "error: Failed to decode image: IDAT chunk has a bad checksum");
    // A large image whose row 700 has filter type 5, found while the resample waits for that row.
    const std::uint32_t width = 1601, height = 1001;
    std::vector<std::uint8_t> raw((std::size_t(width) * 3 + 1) * height, 0x40);
    for (std::uint32_t y = 0; y < height; ++y) raw[(std::size_t(width) * 3 + 1) * y] = y == 700 ? 5 : 0;
    std::vector<std::uint8_t> packed(raw.size() + 1024);
    auto* compressor = libdeflate_alloc_compressor(1);
    ASSERT_NE(compressor, nullptr);
    packed.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(compressor);
    ASSERT_FALSE(packed.empty());
    const auto header = write_png(picture(width, height, 3), width, height, {});
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[std::size_t(i)] = char(packed.size() >> (24 - 8 * i));
    data += "IDAT" + std::string(packed.begin(), packed.end()) + std::string(4, '\0');
    const auto bad_row = with_crc(header.substr(0, 8 + 25) + data + header.substr(header.size() - 12), 8 + 25);
    EXPECT_EQ(compressed(write("bad-row.png", bad_row)), "error: Failed to decode image: PNG row has an unknown filter type");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::platform::detail
