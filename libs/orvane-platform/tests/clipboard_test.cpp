// The clipboard service on the in-process store, and its bitmap and text
// conversions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "orvane/platform/clipboard.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Bitmap fields are little-endian: 0x12345678 is stored as 78 56 34 12.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A packed bitmap: `header` bytes of header (masks inside it from offset 40
// when given), then the pixel bytes as they stand.
Bytes dib(std::uint32_t header, std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
          const std::vector<std::uint32_t>& masks, const Bytes& pixels) {
    Bytes b;
    put32(b, header);
    // The signed sizes keep their bit pattern, so a height of -2 is stored as 0xFFFFFFFE, which
    // marks a top-down bitmap.
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, bits);
    put32(b, compression);
    put32(b, static_cast<std::uint32_t>(pixels.size()));
    // These four fields bring the block to 40 bytes, so whatever is appended next starts at offset
    // 40.
    put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
    for (auto mask : masks) put32(b, mask);
    // With a 124-byte header the masks fall inside it and zeros fill the rest. With a 40-byte
    // header and three masks the block is already 52 bytes long; taking the larger size keeps the
    // masks, which then sit between header and pixels.
    b.resize(std::max<std::size_t>(b.size(), header), 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// RGBA of pixel (x, y).
std::vector<int> at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Rows lie top to bottom, four bytes a pixel. The row is widened before the multiplication so
    // that the offset is not computed in 32 bits.
    const auto* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(ClipboardBitmap, ConversionsAsTheLayoutSays) {
    // Two rows of one pixel, B G R A bytes: first stored row blue, second red.
    const Bytes two_rows_zero_alpha = {0xFF, 0, 0, 0, 0, 0, 0xFF, 0};
    // `top` and `bottom` are the expected RGBA of the first and last row; a one-row image gives
    // the same pixel for both.
    struct Case {
        const char* name;
        Bytes block;
        std::vector<int> top, bottom;
    };
    // In the bad green case the bytes 10 20 30 00 form the word 0x00302010. Red is taken from bit
    // 16 as 0x30, green from the fallback shift as 0x20 and blue as 0x10; without an alpha mask
    // the pixel is opaque. In the 24-bit case the stored row 1 2 3 0 is one B G R pixel and a
    // padding byte, read as 3, 2, 1.
    const Case cases[] = {
        // Bottom-up: the last stored row is the top one; all-zero alpha means opaque.
        {"rgb32 zero alpha", dib(40, 1, 2, 32, 0, {}, two_rows_zero_alpha), {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"top-down", dib(40, 1, -2, 32, 0, {}, two_rows_zero_alpha), {0, 0, 255, 255}, {255, 0, 0, 255}},
        // One nonzero fourth byte: alpha kept as it is.
        {"rgb32 some alpha", dib(40, 1, 2, 32, 0, {}, {0xFF, 0, 0, 0, 0, 0, 0xFF, 0x80}), {255, 0, 0, 128}, {0, 0, 255, 0}},
        // V5 with an alpha mask: transparent stays transparent.
        {"v5 alpha mask", dib(124, 1, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, two_rows_zero_alpha),
         {255, 0, 0, 0}, {0, 0, 255, 0}},
        // A green mask of more than eight bits falls back to shift 8.
        {"bitfields bad green", dib(40, 1, 1, 32, 3, {0xFF0000, 0xFFFF, 0xFF}, {0x10, 0x20, 0x30, 0}),
         {0x30, 0x20, 0x10, 255}, {0x30, 0x20, 0x10, 255}},
        // 24 bits: rows padded to four bytes.
        {"rgb24", dib(40, 1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {6, 5, 4, 255}, {3, 2, 1, 255}},
    };
    for (const auto& c : cases) {
        const auto image = rgba_from_dib(c.block);
        ASSERT_TRUE(image) << c.name;
        ASSERT_EQ(image->width, 1u) << c.name;
        EXPECT_EQ(at(*image, 0, 0), c.top) << c.name;
        EXPECT_EQ(at(*image, 0, image->height - 1), c.bottom) << c.name;
    }
    // With the 14-byte file header of a .bmp file in front, the same picture.
    Bytes file = {'B', 'M'};
    // The rest of the file header stays zero, including its pixel offset, so the picture must be
    // found without that field.
    file.resize(14, 0);
    const auto block = dib(40, 1, 2, 32, 0, {}, two_rows_zero_alpha);
    file.insert(file.end(), block.begin(), block.end());
    const auto from_file = rgba_from_dib(file);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(at(*from_file, 0, 0), (std::vector<int>{255, 0, 0, 255}));
}

TEST(ClipboardBitmap, RefusedBlocksGiveNoImage) {
    // Sixteen bytes are plenty for a single pixel, so the 1 × 1 cases are refused for the reason
    // in their name and not for missing data. The 4 × 4 case needs 64 bytes and does fall short.
    const Bytes pixels(16, 0);
    const std::pair<const char*, Bytes> refused[] = {
        {"short", {1, 2, 3}},
        {"small header", dib(12, 1, 1, 32, 0, {}, pixels)},
        {"zero width", dib(40, 0, 1, 32, 0, {}, pixels)},
        {"zero height", dib(40, 1, 0, 32, 0, {}, pixels)},
        {"16-bit", dib(40, 1, 1, 16, 0, {}, pixels)},
        {"palette", dib(40, 1, 1, 8, 0, {}, pixels)},
        {"rgb24 bitfields", dib(40, 1, 1, 24, 3, {}, pixels)},
        {"pixels short", dib(40, 4, 4, 32, 0, {}, pixels)},
        // Declares 70000 × 70000 pixels: over the decode limit, refused
        // before anything is allocated.
        {"huge", dib(40, 70000, 70000, 32, 0, {}, pixels)},
    };
    for (const auto& [name, block] : refused) EXPECT_FALSE(rgba_from_dib(block)) << name;
}

TEST(ClipboardBitmap, WrittenV5BlockReadsBackAndHasTheFixedHeader) {
    // The alphas are 4, 8, 12 and 0. The exact comparison below therefore also requires the colour
    // under the fully transparent pixel to survive, which premultiplied alpha would lose.
    RgbaImage image{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}};
    const auto block = dib_v5_from_rgba(image);
    // A 124-byte header, then 2 × 2 pixels of four bytes with no mask table in between.
    ASSERT_EQ(block.size(), 124u + 16u);
    EXPECT_EQ(block[0], 124);
    EXPECT_EQ(block[16], 3);  // BI_BITFIELDS
    EXPECT_EQ(block[108], 4);  // LCS_GM_IMAGES
    const auto back = rgba_from_dib(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, image.pixels);
}

TEST(ClipboardText, BytesBecomeText) {
    // Text ends at the first NUL, and a byte that is not valid UTF-8 becomes U+FFFD (EF BF BD).
    // The explicit lengths are needed because a string built from a bare literal would itself stop
    // at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0x", 2), ""},
        {"h\xC3\xA9llo", "h\xC3\xA9llo"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(clipboard_text_from_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
                  text);
}

// Runs each test on a fresh in-process store, so the desktop's clipboard is neither read nor
// changed. The store is shared state behind the free functions, which is why TearDown takes it out
// again. The process id in the folder name keeps test processes running side by side apart.
class ProcessClipboardService : public ::testing::Test {
protected:
    void SetUp() override {
        set_clipboard_store(make_process_clipboard());
        dir = fs::temp_directory_path() / ("clipboard-service-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        set_clipboard_store(nullptr);
        fs::remove_all(dir);
    }
    fs::path write_file(const std::string& name, const Bytes& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // when its path is returned.
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return dir / name;
    }
    fs::path dir;
};

// The second pixel is half transparent, so a conversion that drops alpha shows up in the
// comparison.
Bytes red_png() {
    RgbaImage red{2, 1, {255, 0, 0, 255, 255, 0, 0, 128}};
    return *encode_png_rgba(red);
}

TEST_F(ProcessClipboardService, TextAndImageRoundTripsAndKinds) {
    auto kinds = clipboard_types();
    ASSERT_TRUE(kinds);
    // A store that holds nothing is a success with no kinds, not an error.
    EXPECT_TRUE(kinds->types.empty());

    ASSERT_TRUE(write_clipboard(ClipboardText{""}));
    auto read = read_clipboard(ClipboardReadKind::Text, std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "");  // the empty text is present

    // Writing the image replaces the text from above: Image is the only kind left, and the later
    // read finds no text at all, unlike the empty text before.
    ASSERT_TRUE(write_clipboard(ClipboardImageFile{write_file("red.png", red_png())}));
    kinds = clipboard_types();
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->types, std::vector<ClipboardContentType>{ClipboardContentType::Image});
    auto without_path = read_clipboard(ClipboardReadKind::Any, std::nullopt);
    ASSERT_FALSE(without_path);
    EXPECT_EQ(without_path.error(), PlatformError::invalid_parameter("clipboard image read requires an output path"));
    // The "nested" folder does not exist, so the read has to create it.
    const auto out = dir / "nested" / "out.png";
    read = read_clipboard(ClipboardReadKind::Any, out);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_FALSE(read->text);
    ASSERT_TRUE(read->image);
    EXPECT_EQ(read->image->path, out.string());
    EXPECT_EQ(read->image->mime_type, "image/png");
    std::ifstream in(out, std::ios::binary);
    const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares decoded pixels, since the same picture can be encoded as different PNG bytes.
    const auto decoded = decode_image_rgba(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (Bytes{255, 0, 0, 255, 255, 0, 0, 128}));
}

TEST_F(ProcessClipboardService, ABitmapOnlyClipboardReadsAsPng) {
    auto store = clipboard_store();
    // Offers both targets directly to the store, with no PNG among them. The pixel is B G R A 00
    // FF 00 00: green, and opaque in the result because every alpha byte is zero. A read of any
    // kind returns the text along with the image.
    ASSERT_TRUE(store->offer({{kClipboardBmpTarget, dib(40, 1, 1, 32, 0, {}, {0, 0xFF, 0, 0})},
                              {kClipboardTextTarget, {'h', 'i'}}}));
    const auto out = dir / "bmp.png";
    const auto read = read_clipboard(ClipboardReadKind::Any, out);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->text, "hi");
    ASSERT_TRUE(read->image);
    std::ifstream in(out, std::ios::binary);
    const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decoded = decode_image_rgba(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (Bytes{0, 255, 0, 255}));
}

TEST_F(ProcessClipboardService, ImagesThatCannotBeReadOrDecodedLeaveTheClipboardAsItWas) {
    // Text put there first makes it visible if a refused write clears or replaces the contents.
    ASSERT_TRUE(write_clipboard(ClipboardText{"keep"}));
    // An IHDR that claims 100000 × 100000 pixels: refused from its header.
    Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The chunk type is kept together with the data because a PNG checksum covers both, but not
    // the length.
    Bytes ihdr = {'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {100000u, 100000u}) {
        // PNG numbers are big-endian: 100000 is written 00 01 86 A0.
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Eight bits a channel, colour type 6 (RGBA), then the default compression, filter and no
    // interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    std::uint32_t crc = 0xFFFFFFFF;
    for (auto byte : ihdr) {
        crc ^= byte;
        // CRC-32 bit by bit: the subtraction gives all ones when the low bit is set and zero
        // otherwise, so the polynomial is applied only when needed. The header needs a correct
        // checksum, or it could be rejected as damaged before its size is looked at.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFF;
    // The length counts the data alone: two sizes of four bytes and five single bytes make 13.
    huge.insert(huge.end(), {0, 0, 0, 13});
    huge.insert(huge.end(), ihdr.begin(), ihdr.end());
    for (int i = 3; i >= 0; --i) huge.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    // The decoder learns the size when the pixel data begins.
    huge.insert(huge.end(), {0, 0, 0, 4, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 0, 0, 0, 0});

    // Only the start of each message is compared, which leaves the detail after the first two
    // prefixes open.
    const std::pair<fs::path, std::string> refused[] = {
        {dir / "missing.png", "clipboard image is not readable: "},
        {write_file("text.png", {'n', 'o', 't'}), "clipboard image is not an image: "},
        {write_file("huge.png", huge), "clipboard image is not an image: image of 100000x100000 pixels exceeds 512 MiB"},
    };
    for (const auto& [path, text] : refused) {
        const auto written = write_clipboard(ClipboardImageFile{path});
        ASSERT_FALSE(written) << path;
        EXPECT_EQ(written.error().kind, PlatformError::Kind::InvalidParameter);
        EXPECT_TRUE(written.error().text.starts_with(text)) << written.error().text;
    }
    const auto read = read_clipboard(ClipboardReadKind::Text, std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "keep");
}

}  // namespace
}  // namespace orvane::platform
