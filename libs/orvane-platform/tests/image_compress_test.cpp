// Images drawn with cairo at test time, compressed, and the JPEG read back
// marker by marker: baseline frame, 1×1 sampling, the standard tables scaled
// by quality, the standard Huffman tables.
#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image_resample.h"
#include "orvane/platform/image_compress.h"
#include "orvane/platform/media_pick.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Maps a position in the stream's quantisation table to its row-major place in the 8×8 block,
// because JPEG stores those tables in zigzag order. Entry 2 is 8: the third stored value belongs
// to the first column of the second row. kLuminance and kChrominance are written row by row, so
// they must be indexed through this table before being compared with a stream.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Row-major base values, which scaled() returns unchanged at quality 50, where its percentage is
// 100.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                                  99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// The code-length counts of the four standard Huffman tables (DC/AC, luminance/chrominance).
const std::vector<std::vector<int>> kStandardBits = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                                     {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
                                                     {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                                     {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};

// The expected table entry for a quality: a percentage is derived from the quality, applied to the
// entry and rounded. Quality 80 gives 40 percent, so 16 becomes (640 + 50) / 100 = 6; quality 30
// gives 166 percent, so 16 becomes 27. Quality 0 is taken as 1, which avoids a division by zero.
// The clamp matters at both ends: quality 100 gives 0 percent and every entry becomes 1, while
// quality 1 gives 5000 percent and 16 would reach 800 without the limit of 255.
int scaled(int entry, int quality) {
    const int q = std::max(quality, 1);
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    return std::clamp((entry * scale + 50) / 100, 1, 255);
}

// What read_markers gathers from the headers. The defaults stand for a marker that was not met, so
// a file that could not be read shows up as not baseline and 0 pixels wide.
struct JpegShape {
    bool baseline = false;
    int width = 0, height = 0;
    std::vector<int> sampling;                 // one byte per component
    std::vector<std::vector<int>> quant;       // in stream order
    std::vector<std::vector<int>> huff_bits;   // in stream order
    bool jfif = false;
    bool exif = false;
};

// Hops from one marker segment to the next by their declared lengths, starting after the two bytes
// of the start-of-image marker. It expects complete segments; input shorter than six bytes, such
// as the empty string read_file gives for a file it cannot open, returns the default shape.
JpegShape read_markers(const std::string& bytes) {
    JpegShape shape;
    std::size_t at = 2;
    // Goes through unsigned char because plain char may be signed: 0xFF would otherwise read as -1
    // and never equal a marker byte.
    const auto u8 = [&](std::size_t i) { return int(static_cast<unsigned char>(bytes[i])); };
    while (at + 4 <= bytes.size() && u8(at) == 0xFF) {
        const int marker = u8(at + 1);
        // Big-endian, and it counts its own two bytes but not the marker's two. The next segment
        // therefore starts at `at + 2 + length`, which is also the end bound of the table loops
        // below.
        const std::size_t length = std::size_t(u8(at + 2) << 8 | u8(at + 3));
        const std::size_t body = at + 4;
        if (marker == 0xE0 && bytes.compare(body, 4, "JFIF") == 0) shape.jfif = true;
        // Set by any APP1 segment, whatever its payload, so a false here means the file has no
        // APP1 at all.
        if (marker == 0xE1) shape.exif = true;
        // The frame header: one precision byte, two bytes of height, two of width, a component
        // count, then three bytes per component of which the middle one is the sampling. Height
        // comes before width. Only 0xC0 is baseline; 0xC1 is extended sequential and 0xC2
        // progressive.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            shape.baseline = marker == 0xC0;
            shape.height = u8(body + 1) << 8 | u8(body + 2);
            shape.width = u8(body + 3) << 8 | u8(body + 4);
            for (int c = 0; c < u8(body + 5); ++c) shape.sampling.push_back(u8(body + 6 + std::size_t(c) * 3 + 1));
        }
        // One segment may carry several tables, so it is walked in steps of 65 bytes: an
        // identifier byte, which is skipped, and 64 one-byte entries.
        if (marker == 0xDB)
            for (std::size_t t = body; t < at + 2 + length; t += 65)
                shape.quant.emplace_back(bytes.begin() + std::ptrdiff_t(t + 1), bytes.begin() + std::ptrdiff_t(t + 65));
        // Huffman tables vary in size, so each step is worked out from the table itself: an
        // identifier byte, sixteen counts and then as many symbols as the counts add up to. The
        // first set in kStandardBits sums to 12, so that table takes 17 + 12 = 29 bytes.
        if (marker == 0xC4)
            for (std::size_t t = body; t < at + 2 + length;) {
                std::vector<int> bits;
                int total = 0;
                // The comma expression appends the count first and then yields it through back(),
                // so one statement both stores and sums.
                for (int i = 0; i < 16; ++i) total += (bits.emplace_back(u8(t + 1 + std::size_t(i))), bits.back());
                shape.huff_bits.push_back(bits);
                t += 17 + std::size_t(total);
            }
        // Entropy-coded data follows the scan header and is not divided into segments with
        // lengths, so the walk has to end here.
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    // The entries were copied as plain char and may have been sign-extended: 255 can sit here as
    // -1. Casting through unsigned char brings back 0 to 255, and leaves values that were already
    // right as they are.
    for (auto& table : shape.quant)
        for (auto& v : table) v = int(static_cast<unsigned char>(v));
    return shape;
}

// The CRC-32 that PNG chunks use, computed bit by bit. The test that forges a header needs it to
// give its altered chunk a matching checksum.
std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Counts payload entries by their key instead of parsing the JSON. Including the quotes keeps a
// path that merely contains the letters from being counted.
std::size_t nlohmann_free_count(const std::string& payload) {
    std::size_t count = 0;
    for (auto at = payload.find("\"uri\""); at != std::string::npos; at = payload.find("\"uri\"", at + 1)) ++count;
    return count;
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string
// rather than an error, so callers notice it through what they check next.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own directory, with helpers that draw a source image into it and compress
// one into its "out" subfolder.
class ImageCompress : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time in
        // separate processes out of each other's files. The remove_all that follows clears what an
        // earlier run with the same id may have left behind.
        dir_ = fs::temp_directory_path() / ("image-compress-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A gradient with a disc, in `format`, written as PNG under `name`.
    fs::path draw(const std::string& name, int width, int height, cairo_format_t format) {
        auto* surface = cairo_image_surface_create(format, width, height);
        auto* cr = cairo_create(surface);
        auto* gradient = cairo_pattern_create_linear(0, 0, width, height);
        // Only ARGB32 gets a half-transparent stop, so that its PNG really carries alpha. The
        // other formats stay opaque; an A8 surface keeps nothing but alpha, so there every pixel
        // becomes 255 and the picture is flat.
        cairo_pattern_add_color_stop_rgba(gradient, 0, 0.9, 0.2, 0.1, format == CAIRO_FORMAT_ARGB32 ? 0.5 : 1);
        cairo_pattern_add_color_stop_rgba(gradient, 1, 0.1, 0.3, 0.9, 1);
        cairo_set_source(cr, gradient);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 1, 1, 0.2, 1);
        cairo_arc(cr, width / 2.0, height / 2.0, std::min(width, height) / 4.0, 0, 6.283);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
        cairo_destroy(cr);
        const auto path = dir_ / name;
        EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
        // The surface is released last because its pixels are still needed for the PNG; the
        // context held its own reference and could go earlier.
        cairo_surface_destroy(surface);
        return path;
    }

    std::expected<fs::path, PlatformError> compress(const fs::path& source, int quality,
                                                    std::optional<std::uint32_t> width = std::nullopt,
                                                    std::optional<std::uint32_t> height = std::nullopt) {
        // The timestamp is fixed so that output names can be predicted. Without a width or height
        // the request leaves that side unconstrained. The source passes through fs::path and back
        // without normalisation, so the URI strings of the failure test arrive character for
        // character.
        CompressImageRequest request;
        request.source = source.string();
        request.output_folder = dir_ / "out";
        request.name_millis = 1700000000000;
        request.quality = std::uint8_t(quality);
        request.width = width;
        request.height = height;
        return compress_image(request);
    }

    fs::path dir_;
};

// Checks the size arithmetic alone, without touching an image.
TEST_F(ImageCompress, TheSizeRuleBoxesThenFitsAndNeverEnlarges) {
    struct Case {
        std::uint64_t ow, oh;
        std::optional<std::uint32_t> tw, th;
        std::uint64_t w, h;
    };
    // Fractions are cut, not rounded up: 4000×3000 limited to 1000 high would be 1333.33 wide and
    // gives 1333. In 1000×333 limited to 300 wide, the height 99.9 is cut to 99, and fitting the
    // original into 300×99 then brings the width down to 297. The 1000×1 case shows that no side
    // falls to 0, and the 800×600 cases that a larger, absent or equal target changes nothing.
    const Case cases[] = {
        {4000, 3000, 1000, 1000, 1000, 750}, {4000, 3000, std::nullopt, 1000, 1333, 1000},
        {1000, 333, 300, std::nullopt, 297, 99}, {1000, 1, 10, 10, 1, 1},
        {800, 600, 1600, std::nullopt, 800, 600}, {800, 600, std::nullopt, std::nullopt, 800, 600},
        {800, 600, 800, 600, 800, 600},
    };
    for (const auto& c : cases) {
        const auto [w, h] = compressed_image_size(c.ow, c.oh, c.tw, c.th);
        EXPECT_EQ(w, c.w) << c.ow << "x" << c.oh;
        EXPECT_EQ(h, c.h) << c.ow << "x" << c.oh;
    }
}

TEST_F(ImageCompress, ALargeRgbPngBecomesABaselineFullResolutionJpegWithStandardTables) {
    const auto big = draw("big.png", 4000, 3000, CAIRO_FORMAT_RGB24);
    const auto small = draw("small.png", 400, 300, CAIRO_FORMAT_RGB24);
    const auto before = read_file(big);
    // Covers both branches of scaled() and both its limits: 80 and 30 lie on either side of 50,
    // 100 drives every entry to 1, and 0 drives every entry to 255, since the smallest base value
    // is 10. Only quality 80 uses the large source; the others take the small one.
    for (const int quality : {80, 30, 100, 0}) {
        const bool large = quality == 80;
        auto out = compress(large ? big : small, quality, large ? 1000 : 100, large ? 1000 : 100);
        ASSERT_TRUE(out) << out.error().text;
        EXPECT_EQ(out->parent_path(), dir_ / "out");
        const auto shape = read_markers(read_file(*out));
        EXPECT_TRUE(shape.baseline);
        EXPECT_TRUE(shape.jfif);
        EXPECT_FALSE(shape.exif);
        EXPECT_EQ(shape.width, large ? 1000 : 100);
        EXPECT_EQ(shape.height, large ? 750 : 75);
        // One 0x11 per component means that each is sampled 1×1: the two colour components keep
        // the full resolution of the brightness.
        EXPECT_EQ(shape.sampling, (std::vector<int>{0x11, 0x11, 0x11}));
        ASSERT_EQ(shape.quant.size(), 2u);
        // The stream holds its tables in zigzag order, luminance first, so position i is compared
        // with the base entry at kZigzag[i].
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(shape.quant[0][std::size_t(i)], scaled(kLuminance[kZigzag[i]], quality)) << "q" << quality;
            EXPECT_EQ(shape.quant[1][std::size_t(i)], scaled(kChrominance[kZigzag[i]], quality)) << "q" << quality;
        }
        ASSERT_EQ(shape.huff_bits.size(), 4u);
        // Each set of counts may match any of the four standard ones, so the order in which the
        // encoder writes its tables does not matter.
        for (const auto& bits : shape.huff_bits)
            EXPECT_NE(std::find(kStandardBits.begin(), kStandardBits.end(), bits), kStandardBits.end());
        // The request's timestamp never changes, so a file left here would push the next round on
        // to another name.
        fs::remove(*out);
    }
    // Compressing must leave the source file byte for byte as it was.
    EXPECT_EQ(read_file(big), before);
}

TEST_F(ImageCompress, GreyStaysOneComponentAndTwoCallsInOneMillisecondWriteTwoFiles) {
    // An A8 surface is written as a greyscale PNG, which is what makes this source single-channel.
    const auto source = draw("grey.png", 64, 48, CAIRO_FORMAT_A8);
    auto first = compress(source, 80);
    // The first output still exists when this runs, so the name it would take is occupied and the
    // number moves up by one.
    auto second = compress(source, 80);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(first->filename(), "ov_1700000000000.jpg");
    EXPECT_EQ(second->filename(), "ov_1700000000001.jpg");
    const auto shape = read_markers(read_file(*first));
    EXPECT_EQ(shape.sampling, (std::vector<int>{0x11}));
    EXPECT_EQ(shape.width, 64);
    // With a single component there is no colour to quantise, so the chrominance table must be
    // absent.
    EXPECT_EQ(shape.quant.size(), 1u);
}

TEST_F(ImageCompress, LayoutsAndFilesItCannotTakeFailWithTheirPrefix) {
    const auto alpha = draw("alpha.png", 32, 32, CAIRO_FORMAT_ARGB32);
    const auto disguised = dir_ / "png.jpg";
    // PNG bytes under a .jpg name: this must fail in the decoder, which shows that the extension
    // picks the decoder and the content does not.
    fs::copy_file(draw("plain.png", 8, 8, CAIRO_FORMAT_RGB24), disguised);
    // A PNG header that declares 65535 × 65535 pixels: refused before decoding.
    auto huge = read_file(draw("huge.png", 1, 1, CAIRO_FORMAT_RGB24));
    // Width and height sit at offsets 16 and 20: eight bytes of signature, four of chunk length
    // and four of chunk type come before them. The explicit length of 4 is needed because the
    // literal starts with zero bytes and would otherwise make an empty string.
    for (const std::size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\x00\x00\xFF\xFF", 4));
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored big-endian right after them at 12 + 17 = 29. With a stale checksum the header could
    // be refused as corrupt before its size is looked at.
    const auto crc = png_crc(huge.substr(12, 17));
    for (int i = 0; i < 4; ++i) huge[29 + std::size_t(i)] = char((crc >> (24 - 8 * i)) & 0xFF);
    std::ofstream(dir_ / "huge.png", std::ios::binary) << huge;
    // The prefix tells which stage refused the source. Transparency gets through decoding and
    // fails only at the encoder, while an unusable URI is turned away before anything is opened.
    const std::pair<std::string, std::string> cases[] = {
        {alpha.string(), "Failed to encode JPEG: "},
        {disguised.string(), "Failed to decode image: "},
        {(dir_ / "huge.png").string(), "Failed to decode image: image of 65535x65535 pixels needs more than"},
        {(dir_ / "missing.png").string(), "Failed to open image: No such file or directory"},
        {"file://" + (dir_ / "missing.png").string(), "Failed to open image: "},
        {"https://example.com/a.png", "Unsupported URI scheme: https://example.com/a.png"},
        {"", "URI is empty."},
    };
    for (const auto& [source, prefix] : cases) {
        auto out = compress(source, 80);
        ASSERT_FALSE(out) << source;
        EXPECT_EQ(out.error().kind, PlatformError::Kind::Platform);
        // Only the start is compared, since some messages go on with further detail.
        EXPECT_TRUE(out.error().text.starts_with(prefix)) << source << ": " << out.error().text;
    }
}

TEST_F(ImageCompress, JpegAndWebpSourcesAreDecodedByTheirExtension) {
    std::vector<std::uint8_t> rgb(std::size_t(40) * 30 * 3, 0);
    // The cast wraps at 256, which gives a busy, repeatable pattern with no image file needed.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
    auto jpeg = encode_jpeg(rgb.data(), 40, 30, 3, 90);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    std::ofstream(dir_ / "photo.JPEG", std::ios::binary) << *jpeg;
    // The upper-case extension must still select the JPEG decoder. Only a width is given, so 40×30
    // becomes 20×15 by keeping its proportions.
    auto out = compress(dir_ / "photo.JPEG", 50, 20);
    ASSERT_TRUE(out) << out.error().text;
    const auto shape = read_markers(read_file(*out));
    EXPECT_EQ(shape.width, 20);
    EXPECT_EQ(shape.height, 15);
}

// RGB pixels of a full-size decode of `bytes`.
PixelImage decode_rgb(const std::string& bytes) {
    // Stays empty unless both the header and the pixels decode, so a failure shows up as a width
    // of 0 in the callers' size checks.
    PixelImage out;
    tjhandle handle = tjInitDecompress();
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, sampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(bytes.size()), &w, &h, &sampling, &colorspace) ==
        0) {
        out = PixelImage{std::uint32_t(w), std::uint32_t(h), 3, 1, std::string(std::size_t(w) * std::size_t(h) * 3, '\0')};
        // The 0 after the width is the row pitch and means tightly packed rows, matching the
        // buffer of w × h × 3 bytes. A failed decode drops the buffer, so no half-filled image is
        // returned.
        if (tjDecompress2(handle, data, static_cast<unsigned long>(bytes.size()),
                          reinterpret_cast<unsigned char*>(out.pixels.data()), w, 0, h, TJPF_RGB, 0) != 0)
            out = {};
    }
    tjDestroy(handle);
    return out;
}

// The average absolute difference per sample, in levels of 0 to 255. Images of unequal size, or
// empty ones, score 255, the largest value possible, so they fail any tolerance instead of passing
// by accident.
double mean_difference(const PixelImage& a, const PixelImage& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a.pixels[i])) - int(static_cast<unsigned char>(b.pixels[i])));
    return sum / double(a.pixels.size());
}

// A JPEG that shrinks is decoded at a DCT scale first: the picture must come
// out as a full decode resampled would, whatever eighth the decoder took.
TEST_F(ImageCompress, AShrunkJpegMatchesItsFullDecodeResampled) {
    const auto png = draw("photo.png", 1600, 1200, CAIRO_FORMAT_RGB24);
    // Compressing without a box keeps all 1600×1200 pixels, which makes a JPEG source out of the
    // drawn PNG.
    auto drawn = compress(png, 95);
    ASSERT_TRUE(drawn) << drawn.error().text;
    const auto jpeg = dir_ / "photo.jpg";
    // Moves the file out of the output folder, which also frees its name for the compressions
    // below.
    fs::rename(*drawn, jpeg);
    const auto full = decode_rgb(read_file(jpeg));
    ASSERT_EQ(full.width, 1600u);
    // 1/8, 3/8 and 1/2 are taken, and 1 where no eighth covers the box.
    for (const std::uint32_t box : {200u, 500u, 790u, 1500u}) {
        // The scale has to leave at least as many pixels as the box asks for. Of 1600, 200 is
        // exactly 1/8; 500 needs 3/8 (600), since 2/8 gives only 400; 790 needs 1/2 (800); 1500 is
        // more than 7/8 (1400), so the full size is decoded.
        auto out = compress(jpeg, 100, box, box);
        ASSERT_TRUE(out) << out.error().text;
        const auto got = decode_rgb(read_file(*out));
        fs::remove(*out);
        const auto [w, h] = compressed_image_size(1600, 1200, box, box);
        ASSERT_EQ(got.width, w) << box;
        ASSERT_EQ(got.height, h) << box;
        const auto reference = resample_image(full, std::uint32_t(w), std::uint32_t(h));
        // The tolerance leaves room for the loss of the second JPEG encoding and for the
        // difference between scaling in the decoder and resampling afterwards.
        EXPECT_LT(mean_difference(got, reference), 2.0) << box;
    }
}

// A PNG that shrinks to half or less is averaged over blocks before Lanczos3:
// the picture, with the sharp edges of its tiles, must come out as Lanczos3
// alone gives it (the JPEG's own loss at quality 100 is about 0.4 of this).
TEST_F(ImageCompress, APngAveragedOverBlocksFirstMatchesLanczosAlone) {
    // Both sides are odd, so blocks of 2 do not divide the picture evenly and the last column and
    // row have to be averaged from fewer pixels.
    PixelImage source{1601, 1203, 3, 1, std::string(std::size_t(1601) * 1203 * 3, '\0')};
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x) {
            // Red rises from left to right and green from top to bottom, so a shifted or mirrored
            // result would show. Blue jumps at the borders of tiles 7 wide and 5 high, which
            // supplies the sharp edges.
            const auto at = (std::size_t(y) * source.width + x) * 3;
            source.pixels[at] = char(x * 255 / source.width);
            source.pixels[at + 1] = char(y * 255 / source.height);
            source.pixels[at + 2] = char(((x / 7) ^ (y / 5)) & 0xFF);
        }
    png_image image{};
    // libpng's simplified API checks this field and refuses the write if it is not set.
    image.version = PNG_IMAGE_VERSION;
    image.width = source.width;
    image.height = source.height;
    image.format = PNG_FORMAT_RGB;
    const auto png = dir_ / "sharp.png";
    ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, source.pixels.data(), 0, nullptr));
    // Factors 2, 3 and 7, with blocks cut at the right and bottom edges, and 1.
    for (const std::uint32_t box : {790u, 500u, 200u, 1000u}) {
        // A box of 790 gives 790×593, and both 1601 / 790 and 1203 / 593 are 2 in whole numbers. A
        // box of 1000 leaves a ratio under 2, so no averaging comes first.
        auto out = compress(png, 100, box, box);
        ASSERT_TRUE(out) << out.error().text;
        const auto got = decode_rgb(read_file(*out));
        fs::remove(*out);
        const auto [w, h] = compressed_image_size(source.width, source.height, box, box);
        ASSERT_EQ(got.width, w) << box;
        ASSERT_EQ(got.height, h) << box;
        const auto reference = resample_image(source, std::uint32_t(w), std::uint32_t(h));
        EXPECT_LT(mean_difference(got, reference), 2.5) << box;
    }
}

// A resized image is encoded in bands of rows on the resample's threads and
// the bands joined with restart markers: the file must decode, without a
// warning, to exactly the pixels of the whole image encoded at once, for RGB
// and grey, widths that are not a multiple of 8 and a last band cut short.
TEST_F(ImageCompress, ABandedEncodeDecodesToTheWholeImageEncodedAtOnce) {
    // Decodes to RGB and returns an empty string on any failure. Stopping on warnings matters: the
    // decoder would otherwise carry on past damaged data, and a badly joined band could still
    // yield pixels. Grey files come out as RGB too, so both sides of the comparison have the same
    // layout.
    const auto strict_decode = [](const std::string& bytes, int& width, int& height) {
        std::string out;
        tjhandle handle = tjInitDecompress();
        auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        int sampling = 0, colorspace = 0;
        if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(bytes.size()), &width, &height, &sampling,
                                &colorspace) == 0) {
            out.assign(std::size_t(width) * std::size_t(height) * 3, '\0');
            if (tjDecompress2(handle, data, static_cast<unsigned long>(bytes.size()),
                              reinterpret_cast<unsigned char*>(out.data()), width, 0, height, TJPF_RGB,
                              TJFLAG_STOPONWARNING) != 0)
                out.clear();
        }
        tjDestroy(handle);
        return out;
    };
    struct Case {
        std::uint32_t w, h;
        int channels;
        std::uint32_t box;
    };
    // Lanczos3 alone (less than half on a side), then blocks of 2 and 3 first,
    // averaged as the PNG's filters are undone, cut at the right and bottom edges.
    for (const auto& c : {Case{1501, 1203, 3, 1000}, Case{1203, 1501, 1, 997}, Case{1601, 1203, 3, 790},
                          Case{1203, 1501, 1, 700}, Case{1601, 1203, 3, 500}}) {
        PixelImage source{c.w, c.h, c.channels, 1,
                          std::string(std::size_t(c.w) * c.h * std::size_t(c.channels), '\0')};
        // The first channel carries the tile pattern, so a grey image, which has only that one,
        // still has sharp edges. The other two are plain ramps.
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                for (int k = 0; k < c.channels; ++k)
                    source.pixels[(std::size_t(y) * c.w + x) * std::size_t(c.channels) + std::size_t(k)] =
                        char(k == 0 ? ((x / 7) ^ (y / 5)) & 0xFF : k == 1 ? x * 255 / c.w : y * 255 / c.h);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = c.w;
        image.height = c.h;
        image.format = c.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
        // Two of the sizes occur twice, each time with the same channel count, so the later write
        // replaces the file with the same picture.
        const auto png = dir_ / fmt::format("banded-{}x{}.png", c.w, c.h);
        ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, source.pixels.data(), 0, nullptr));
        auto out = compress(png, 85, c.box, c.box);
        ASSERT_TRUE(out) << out.error().text;
        const auto bytes = read_file(*out);
        fs::remove(*out);
        const auto [w, h] = compressed_image_size(c.w, c.h, c.box, c.box);
        const auto shape = read_markers(bytes);
        EXPECT_TRUE(shape.baseline);
        EXPECT_EQ(shape.width, int(w));
        EXPECT_EQ(shape.height, int(h));
        EXPECT_EQ(shape.sampling.size(), std::size_t(c.channels));
        int gw = 0, gh = 0;
        const auto got = strict_decode(bytes, gw, gh);
        ASSERT_FALSE(got.empty()) << c.w << "x" << c.h;
        // The same pixels resampled here, through the same decoder's formula
        // for blocks when the product takes them.
        PixelImage resampled;
        // Whole-number division: averaging applies only when both sides shrink to half or less.
        // This choice must agree with the one compress_image makes, or the exact comparison at the
        // end fails.
        if (c.w / w >= 2 && c.h / h >= 2) {
            // The smaller of the two ratios, so that the blocks never leave fewer pixels than the
            // target on either side. For 1601×1203 to 790×593 it is 2, and rounding up gives
            // 801×602 blocks, the last column and row only one pixel deep.
            const std::uint32_t f = std::min(c.w / std::uint32_t(w), c.h / std::uint32_t(h));
            const std::uint32_t bw = (c.w + f - 1) / f, bh = (c.h + f - 1) / f;
            resampled = PixelImage{std::uint32_t(w), std::uint32_t(h), c.channels, 1,
                                   std::string(std::size_t(w) * h * std::size_t(c.channels), '\0')};
            std::string blocks(std::size_t(bw) * bh * std::size_t(c.channels), '\0');
            detail::shrink_by_blocks(reinterpret_cast<const std::uint8_t*>(source.pixels.data()), c.w, c.h,
                                     std::size_t(c.w) * std::size_t(c.channels), c.channels, f,
                                     reinterpret_cast<std::uint8_t*>(blocks.data()));
            ASSERT_TRUE(detail::resample_lanczos3(reinterpret_cast<const std::uint8_t*>(blocks.data()), bw, bh,
                                                  std::size_t(bw) * std::size_t(c.channels), c.channels,
                                                  reinterpret_cast<std::uint8_t*>(resampled.pixels.data()),
                                                  std::uint32_t(w), std::uint32_t(h)));
        } else {
            resampled = resample_image(source, std::uint32_t(w), std::uint32_t(h));
        }
        // Must use the quality given to compress() above, because another quantisation would
        // change the decoded pixels.
        auto whole = encode_jpeg(reinterpret_cast<const std::uint8_t*>(resampled.pixels.data()), std::uint32_t(w),
                                 std::uint32_t(h), c.channels, 85);
        ASSERT_TRUE(whole) << whole.error().text;
        int ww = 0, wh = 0;
        const auto expected = strict_decode(*whole, ww, wh);
        ASSERT_EQ(gw, ww);
        ASSERT_EQ(gh, wh);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both images in full.
        EXPECT_TRUE(got == expected) << c.w << "x" << c.h;
    }
}

// Blocks of 2 × 2 (the vector path for RGB, its tail and an odd last column)
// against the sums written out, rounded half up.
TEST(ImageResample, HalvingAveragesEachBlockRoundedHalfUp) {
    // A fixed seed makes the noise the same on every run; it carries on across widths, so each
    // image gets different data.
    std::uint32_t seed = 11;
    for (const int channels : {3, 1}) {
        for (std::uint32_t width = 1; width <= 41; ++width) {
            // Cycles through heights 4, 5 and 6, so the last row of blocks is sometimes whole and
            // sometimes cut.
            const std::uint32_t height = 4 + width % 3;
            // Five spare bytes end each row. They are filled with noise as well, so code that
            // ignores the stride or averages past the row's end gives wrong values.
            const std::size_t stride = std::size_t(width) * std::size_t(channels) + 5;
            std::vector<std::uint8_t> in(stride * height);
            // The unsigned arithmetic wraps by definition, and the top byte is taken because the
            // low bits of such a generator repeat quickly.
            for (auto& v : in) v = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            const std::uint32_t bw = (width + 1) / 2, bh = (height + 1) / 2;
            std::vector<std::uint8_t> out(std::size_t(bw) * bh * std::size_t(channels));
            detail::shrink_by_blocks(in.data(), width, height, stride, channels, 2, out.data());
            for (std::uint32_t y = 0; y < bh; ++y)
                for (std::uint32_t x = 0; x < bw; ++x)
                    for (int c = 0; c < channels; ++c) {
                        int sum = 0, count = 0;
                        for (std::uint32_t dy = 0; dy < 2 && 2 * y + dy < height; ++dy)
                            for (std::uint32_t dx = 0; dx < 2 && 2 * x + dx < width; ++dx, ++count)
                                sum += in[(2 * y + dy) * stride + (2 * x + dx) * std::size_t(channels) + std::size_t(c)];
                        // A cut block loses a whole row or column, so it holds 4, 2 or 1 pixels
                        // and never 3. Adding half the count before the shift rounds halves up: a
                        // sum of 6 over four pixels is 1.5 and gives (6 + 2) >> 2 = 2.
                        const int expected = count == 4 ? (sum + 2) >> 2 : count == 2 ? (sum + 1) >> 1 : sum;
                        ASSERT_EQ(int(out[(std::size_t(y) * bw + x) * std::size_t(channels) + std::size_t(c)]), expected)
                            << channels << " channels, width " << width << ", block " << x << "," << y;
                    }
        }
    }
}

TEST(ImageResample, AFlatImageStaysFlatInEveryLayoutAndDirection) {
    struct Case {
        int channels;
        std::uint32_t w, h, to_w, to_h;
    };
    // Shrinking, enlarging, both at once in different directions, and a single source pixel spread
    // over 9×9. Each needs filter weights that still sum to one where the filter hangs over the
    // border, or the flat colour would drift there.
    const Case cases[] = {{1, 64, 48, 7, 5}, {3, 64, 48, 1, 1}, {3, 5, 3, 80, 41}, {4, 33, 17, 32, 40},
                          {2, 1, 1, 9, 9},   {3, 4000, 2, 1000, 1}};
    for (const auto& c : cases) {
        PixelImage flat{c.w, c.h, c.channels, 1, {}};
        // The channels hold 40, 100, 160 and 220, so swapped or mixed channels cannot go
        // unnoticed.
        for (std::size_t i = 0; i < std::size_t(c.w) * c.h; ++i)
            for (int ch = 0; ch < c.channels; ++ch) flat.pixels.push_back(char(40 + 60 * ch));
        const auto out = resample_image(flat, c.to_w, c.to_h);
        ASSERT_EQ(out.width, c.to_w);
        ASSERT_EQ(out.height, c.to_h);
        ASSERT_EQ(out.pixels.size(), std::size_t(c.to_w) * c.to_h * std::size_t(c.channels));
        for (std::size_t i = 0; i < out.pixels.size(); ++i)
            ASSERT_EQ(int(static_cast<unsigned char>(out.pixels[i])), 40 + 60 * int(i % std::size_t(c.channels)))
                << c.w << "x" << c.h << " to " << c.to_w << "x" << c.to_h << " at " << i;
    }
    // A target side of 0 returns an empty image. So does the next call, whose 96 bytes are 4×4
    // pixels of three channels at two bytes each.
    EXPECT_EQ(resample_image(PixelImage{4, 4, 3, 1, std::string(48, 'x')}, 0, 3).width, 0u);
    EXPECT_EQ(resample_image(PixelImage{4, 4, 3, 2, std::string(96, 'x')}, 2, 2).width, 0u);
}

// A sharp edge keeps its place and its two levels away from the edge.
TEST(ImageResample, AnEdgeStaysWhereItWas) {
    // The step lies between columns 199 and 200; at a quarter of the width it falls between 49 and
    // 50.
    PixelImage edge{400, 4, 1, 1, {}};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 400; ++x) edge.pixels.push_back(char(x < 200 ? 10 : 240));
    const auto out = resample_image(edge, 100, 1);
    ASSERT_EQ(out.pixels.size(), 100u);
    const auto at = [&](int x) { return int(static_cast<unsigned char>(out.pixels[std::size_t(x)])); };
    // Lanczos3 reaches three output pixels to each side when shrinking, so points ten away from
    // the edge must hold the exact levels, with no ringing.
    EXPECT_EQ(at(0), 10);
    EXPECT_EQ(at(40), 10);
    EXPECT_EQ(at(60), 240);
    EXPECT_EQ(at(99), 240);
    // 125 is halfway between 10 and 240. Next to the edge the filter may overshoot, so these two
    // only check that each pixel is on its own side, within a margin of 40.
    EXPECT_LT(at(49), 125 + 40);
    EXPECT_GT(at(50), 125 - 40);
}

// Bands on threads and block rows made as the taps reach them must give the
// bytes of one thread over a whole image of blocks: sizes odd and even, fewer
// output rows than threads, blocks cut at the edges, every channel count.
TEST(ImageResample, BandsAndAveragedRowsGiveTheBytesOfOneThread) {
    struct Case {
        int channels;
        std::uint32_t w, h, factor, to_w, to_h;
    };
    // Among these, 640×480 to 600×3 has fewer output rows than four threads, 300×200 to 611×407
    // enlarges, and 63×41 in blocks of 7 leaves a last row of blocks only six pixels high.
    const Case cases[] = {{3, 1601, 1203, 2, 790, 593}, {3, 4000, 3000, 2, 1920, 1440}, {1, 999, 777, 3, 300, 233},
                          {4, 257, 129, 2, 100, 50},     {2, 63, 41, 7, 9, 5},           {3, 640, 480, 1, 600, 3},
                          {3, 300, 200, 1, 611, 407},    {1, 5, 2000, 2, 2, 700}};
    for (const auto& c : cases) {
        const std::string where = fmt::format("{} channels {}x{} /{} to {}x{}", c.channels, c.w, c.h, c.factor, c.to_w,
                                              c.to_h);
        // Rows padded by a byte, as the PNG reader leaves them.
        const std::size_t stride = std::size_t(c.w) * std::size_t(c.channels) + 1;
        std::vector<std::uint8_t> in(stride * c.h);
        std::uint32_t noise = 12345;
        for (std::size_t i = 0; i < in.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            // A slow ramp with its low five bits scrambled, so neighbouring rows and columns
            // differ and a misplaced one changes the output.
            in[i] = std::uint8_t((i / 3 % 251) ^ (noise >> 27));
        }
        const std::uint32_t bw = (c.w + c.factor - 1) / c.factor, bh = (c.h + c.factor - 1) / c.factor;
        std::vector<std::uint8_t> blocks(std::size_t(bw) * bh * std::size_t(c.channels));
        detail::shrink_by_blocks(in.data(), c.w, c.h, stride, c.channels, c.factor, blocks.data());
        const std::size_t out_size = std::size_t(c.to_w) * c.to_h * std::size_t(c.channels);
        std::vector<std::uint8_t> one(out_size);
        // The reference for every comparison below: all blocks averaged beforehand, then resampled
        // on one thread.
        detail::resample_lanczos3(blocks.data(), bw, bh, std::size_t(bw) * std::size_t(c.channels), c.channels,
                                  one.data(), c.to_w, c.to_h, 1);
        for (const unsigned threads : {1u, 3u, 4u}) {
            // Three different fill values, so an output byte that is never written cannot match
            // the reference in all three buffers.
            std::vector<std::uint8_t> banded(out_size, 0xAA), fused(out_size, 0x55), streamed(out_size, 0x33);
            detail::resample_lanczos3(blocks.data(), bw, bh, std::size_t(bw) * std::size_t(c.channels), c.channels,
                                      banded.data(), c.to_w, c.to_h, threads);
            // Takes the source rows themselves and does the averaging on the way, where the call
            // above is handed finished blocks.
            detail::shrink_and_resample_lanczos3(in.data(), c.w, c.h, stride, c.channels, c.factor, fused.data(),
                                                 c.to_w, c.to_h, threads);
            EXPECT_TRUE(banded == one) << where << " on " << threads << " threads";
            EXPECT_TRUE(fused == one) << where << " averaged on " << threads << " threads";
            // The source rows copied in while the resample runs, published a few at a time.
            std::vector<std::uint8_t> arriving(in.size(), 0);
            // Plays the part of a decoder delivering rows. `arriving` starts as zeros, so a band
            // that reads a row before it is published picks up wrong values.
            const auto copy_in = [&](const std::function<void(std::uint32_t)>& publish) {
                for (std::uint32_t y = 0; y < c.h; ++y) {
                    std::memcpy(arriving.data() + stride * y, in.data() + stride * y, stride);
                    // Publishes how many rows are ready, not an index: after row 4 it reports 5.
                    // With 1203 rows the last report is 1200, so returning true has to count as
                    // the arrival of the remaining three.
                    if (y % 5 == 4) publish(y + 1);
                }
                return true;
            };
            EXPECT_TRUE(detail::shrink_and_resample_lanczos3(arriving.data(), c.w, c.h, stride, c.channels, c.factor,
                                                             streamed.data(), c.to_w, c.to_h, threads, copy_in));
            EXPECT_TRUE(streamed == one) << where << " as its rows came on " << threads << " threads";
            // Rows that stop coming halfway stop the resample.
            const auto give_up = [&](const std::function<void(std::uint32_t)>& publish) {
                // Returning false must release the threads still waiting for the second half, and
                // the resample reports false in turn. Its partial output is not looked at.
                publish(c.h / 2);
                return false;
            };
            EXPECT_FALSE(detail::resample_lanczos3(in.data(), c.w, c.h, stride, c.channels, streamed.data(), c.to_w,
                                                   c.to_h, threads, give_up))
                << where;
        }
    }
}

TEST(MediaPickPayload, EntriesAreCutToTheCountAndTypedByTheirExtension) {
    // Upper case is lowered for fileExt but kept in the URI, the last dot decides in "c.d.png",
    // and neither a name without a dot nor one that only begins with a dot has an extension; both
    // of these count as images.
    const std::vector<std::string> paths = {"/p/a.MP4", "/p/b.heic", "/p/README", "/p/.hidden", "/p/c.d.png"};
    auto payload = media_pick_payload(paths, 9);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload,
              R"([{"uri":"/p/a.MP4","fileType":"video","isOriginal":true,"fileExt":"mp4"},)"
              R"({"uri":"/p/b.heic","fileType":"image","isOriginal":true,"fileExt":"heic"},)"
              R"({"uri":"/p/README","fileType":"image","isOriginal":true,"fileExt":""},)"
              R"({"uri":"/p/.hidden","fileType":"image","isOriginal":true,"fileExt":""},)"
              R"({"uri":"/p/c.d.png","fileType":"image","isOriginal":true,"fileExt":"png"}])");
    std::vector<std::string> twelve(12, "/p/x.png");
    EXPECT_EQ(nlohmann_free_count(*media_pick_payload(twelve, 9)), 9u);
    // A count of 0 is treated as 1, not as an empty selection.
    EXPECT_EQ(nlohmann_free_count(*media_pick_payload(twelve, 0)), 1u);
    EXPECT_EQ(*media_pick_payload({}, 9), "[]");
}

TEST(MediaPickDialog, EachKindHasItsTitleAndFilters) {
    MediaPickRequest request;
    request.kind = MediaKind::Mixed;
    request.page_key = "page-7";
    auto job = media_pick_dialog(request);
    EXPECT_EQ(job.title, "Choose Media");
    ASSERT_EQ(job.filters.size(), 3u);
    EXPECT_EQ(job.filters[0].name, "Media");
    EXPECT_EQ(job.filters[0].extensions.size(), 15u);
    EXPECT_EQ(job.filters[1].name, "Images");
    EXPECT_EQ(job.filters[2].name, "Videos");
    EXPECT_EQ(job.owner_key, "page-7");
    EXPECT_EQ(job.mode, FileDialogMode::Multiple);
    // The same request is reused with its kind and count changed, and the page key carries over.
    request.kind = MediaKind::Image;
    request.count = 1;
    job = media_pick_dialog(request);
    EXPECT_EQ(job.title, "Choose Images");
    ASSERT_EQ(job.filters.size(), 1u);
    EXPECT_EQ(job.filters[0].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"}));
    EXPECT_EQ(job.mode, FileDialogMode::Single);
    request.kind = MediaKind::Video;
    // A count of 0 gives a single-file dialog, in step with the payload, which keeps one entry for
    // it.
    request.count = 0;
    job = media_pick_dialog(request);
    EXPECT_EQ(job.title, "Choose Videos");
    ASSERT_EQ(job.filters.size(), 1u);
    EXPECT_EQ(job.filters[0].name, "Videos");
    EXPECT_EQ(job.mode, FileDialogMode::Single);
}

TEST(MediaPickDialog, TheCameraAndTheAlbumAreRefusedOnLinux) {
    MediaPickRequest request;
    request.sources = {MediaSource::Camera};
    // Two layers: the outer optional tells whether the callback ran at all, the inner outcome
    // whether it succeeded. The assertion follows the call directly, so the refusal has to be
    // delivered before pick_media returns.
    std::optional<MediaPickOutcome> got;
    pick_media(request, [&](MediaPickOutcome outcome) { got = std::move(outcome); });
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ(got->error().kind, PlatformError::Kind::NotSupported);
    EXPECT_EQ(got->error().text, "pick_media camera capture is not supported on Linux yet");
    EXPECT_EQ(save_image_to_photos_album("/tmp/a.png").error().text,
              "save_image_to_photos_album is not supported on Linux yet");
    EXPECT_EQ(save_video_to_photos_album("/tmp/a.mp4").error().text,
              "save_video_to_photos_album is not supported on Linux yet");
}

}  // namespace
}  // namespace orvane::platform
