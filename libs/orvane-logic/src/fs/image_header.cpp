/*
 * Works out the pixel size of an image from its leading bytes alone, without decoding it.
 * read_image_size picks a parser by the file signature, and that parser reads the size fields
 * through the bounds-checked helpers be, le and starts. Failures come back as text in two main
 * kinds: cut() when the buffer ends before the needed field, damaged() when the bytes present
 * contradict the format. The parsers keep no shared state, and some index the first bytes
 * unchecked, relying on the 12-byte minimum that read_image_size enforces before calling them.
 */
#include "fs/image_header.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace orvane::logic::fs {
namespace {

using HeaderBytes = std::span<const std::uint8_t>;
using Result = std::expected<ImageSize, std::string>;

constexpr std::string_view kShort = kImageHeaderCutShort;

// Big-endian read of n bytes, at most 4 since the result has 32 bits. The bound is tested as n >
// size - at, after at is known to be in range, so a huge offset taken from the file cannot wrap
// the sum.
std::optional<std::uint32_t> be(HeaderBytes b, std::size_t at, std::size_t n) {
    if (at > b.size() || n > b.size() - at) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
}
// Little-endian twin of be: it walks from the last byte down, so 80 02 gives 640 where be would
// give 32770.
std::optional<std::uint32_t> le(HeaderBytes b, std::size_t at, std::size_t n) {
    if (at > b.size() || n > b.size() - at) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}
bool starts(HeaderBytes b, std::size_t at, std::string_view tag) {
    if (at > b.size() || tag.size() > b.size() - at) return false;
    return std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; });
}
Result cut() { return std::unexpected(std::string(kShort)); }
Result damaged(std::string_view format) { return std::unexpected(std::string(format) + " header is damaged"); }
// Accepts the raw reads directly, so a parser can pass two lookups and have either missing one
// reported as cut short.
Result sized(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
    if (!w || !h) return cut();
    return ImageSize{*w, *h};
}

Result png(HeaderBytes b) {
    // The first chunk must be IHDR: 8 signature bytes and a 4-byte chunk length put its name at
    // 12, width at 16 and height at 20. Below 16 bytes the name itself is incomplete, hence cut
    // rather than damaged.
    if (!starts(b, 12, "IHDR")) return b.size() < 16 ? cut() : damaged("PNG");
    return sized(be(b, 16, 4), be(b, 20, 4));
}

Result gif(HeaderBytes b) { return sized(le(b, 6, 2), le(b, 8, 2)); }

// Walks the marker segments after the two-byte start marker until a frame header turns up. A
// segment length running past the buffer is caught by the next be call, which finds nothing there.
Result jpeg(HeaderBytes b) {
    std::size_t at = 2;
    for (;;) {
        // Fill bytes may pad a marker.
        while (at < b.size() && b[at] == 0xFF && at + 1 < b.size() && b[at + 1] == 0xFF) ++at;
        auto mark = be(b, at, 2);
        if (!mark) return cut();
        if ((*mark >> 8) != 0xFF) return damaged("JPEG");
        const auto code = *mark & 0xFF;
        at += 2;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no length
        if (code == 0xD9 || code == 0xDA) return damaged("JPEG");       // no frame before the scan
        auto length = be(b, at, 2);
        if (!length) return cut();
        // The length counts its own two bytes, so a smaller value is invalid; accepting 0 would
        // leave the position on the length field.
        if (*length < 2) return damaged("JPEG");
        // C4, C8 and CC lie within the frame range but are not frame headers (C4 holds Huffman
        // tables), so they are skipped by length.
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        // From the length field: 2 bytes of length, 1 of precision, then height before width.
        if (frame) return sized(be(b, at + 5, 2), be(b, at + 3, 2));
        at += *length;
    }
}

Result bmp(HeaderBytes b) {
    auto header = le(b, 14, 4);
    if (!header) return cut();
    // The 12-byte core header stores 16-bit sizes; headers of 40 bytes or more store signed 32-bit
    // ones.
    if (*header == 12) return sized(le(b, 18, 2), le(b, 20, 2));
    if (*header < 40) return damaged("BMP");
    auto w = le(b, 18, 4);
    auto h = le(b, 22, 4);
    if (!w || !h) return cut();
    // A negative height is a top-down bitmap of that many rows.
    const auto rows = static_cast<std::int32_t>(*h);
    const auto cols = static_cast<std::int32_t>(*w);
    if (cols < 0) return damaged("BMP");
    // The negation is done in 64 bits because -2147483648 has no positive counterpart in 32.
    return ImageSize{static_cast<std::uint32_t>(cols),
                     rows < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(rows)) : static_cast<std::uint32_t>(rows)};
}

Result webp(HeaderBytes b) {
    if (starts(b, 12, "VP8 ")) {
        // This check covers the unchecked indexing and dereferences below, which reach up to byte
        // 29.
        if (b.size() < 30) return cut();
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return damaged("WebP");
        // The low 14 bits are the size; the top two are a scaling hint and are masked off.
        return ImageSize{*le(b, 26, 2) & 0x3FFF, *le(b, 28, 2) & 0x3FFF};
    }
    if (starts(b, 12, "VP8L")) {
        if (b.size() < 25) return cut();
        if (b[20] != 0x2F) return damaged("WebP");
        const auto bits = *le(b, 21, 4);
        // Two 14-bit fields packed in one word, each stored minus one: a width of 100 is stored as
        // 99.
        return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts(b, 12, "VP8X")) {
        auto w = le(b, 24, 3);
        auto h = le(b, 27, 3);
        if (!w || !h) return cut();
        return ImageSize{*w + 1, *h + 1};
    }
    return b.size() < 16 ? cut() : damaged("WebP");
}

Result ico(HeaderBytes b) {
    auto count = le(b, 4, 2);
    if (!count) return cut();
    if (*count == 0) return damaged("ICO");
    ImageSize best;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
        // A list cut off after the first entry still yields the largest icon seen so far.
        if (at + 2 > b.size()) return i == 0 ? cut() : Result(best);
        // One byte cannot hold 256, so the format writes it as 0.
        const ImageSize size{b[at] == 0 ? 256u : b[at], b[at + 1] == 0 ? 256u : b[at + 1]};
        if (std::uint64_t{size.width} * size.height > std::uint64_t{best.width} * best.height) best = size;
    }
    return best;
}

Result tiff(HeaderBytes b) {
    const bool little = b[0] == 'I';
    auto read = [&](std::size_t at, std::size_t n) { return little ? le(b, at, n) : be(b, at, n); };
    auto ifd = read(4, 4);
    if (!ifd) return cut();
    auto count = read(*ifd, 2);
    if (!count) return cut();
    std::optional<std::uint32_t> width, height;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::size_t entry = std::size_t{*ifd} + 2 + 12 * static_cast<std::size_t>(i);
        auto tag = read(entry, 2);
        auto type = read(entry + 2, 2);
        if (!tag || !type) return cut();
        if (*tag != 256 && *tag != 257) continue;
        std::optional<std::uint32_t> value;
        // A 16-bit value sits in the first two bytes of the 4-byte value field in either byte
        // order. Big-endian 640 is 02 80 00 00; reading all four bytes would give 41943040.
        if (*type == 3) value = read(entry + 8, 2);
        else if (*type == 4) value = read(entry + 8, 4);
        else return damaged("TIFF");
        if (!value) return cut();
        (*tag == 256 ? width : height) = value;
        if (width && height) return ImageSize{*width, *height};
    }
    return damaged("TIFF");
}

// ISO boxes from `at` to `end`; the largest `ispe` found under meta/iprp/ipco.
void find_ispe(HeaderBytes b, std::size_t at, std::size_t end, int depth, ImageSize& best, bool& found) {
    // The depth limit bounds recursion on nested boxes, and end never exceeds the buffer, so the
    // 8-byte box header is readable here.
    while (depth < 8 && at + 8 <= end) {
        auto size32 = be(b, at, 4);
        std::uint64_t size = *size32;
        std::size_t header = 8;
        // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of its
        // parent.
        if (size == 1) {
            auto high = be(b, at + 8, 4);
            auto low = be(b, at + 12, 4);
            if (!high || !low) return;
            size = (std::uint64_t{*high} << 32) | *low;
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // Besides being invalid, a size below the header could stop the walk from advancing.
        if (size < header) return;
        const std::size_t box_end = size > end - at ? end : at + static_cast<std::size_t>(size);
        // meta carries 4 bytes of version and flags before its children; iprp and ipco do not.
        if (starts(b, at + 4, "meta")) find_ispe(b, at + header + 4, box_end, depth + 1, best, found);
        else if (starts(b, at + 4, "iprp") || starts(b, at + 4, "ipco")) find_ispe(b, at + header, box_end, depth + 1, best, found);
        else if (starts(b, at + 4, "ispe")) {
            auto w = be(b, at + header + 4, 4);
            auto h = be(b, at + header + 8, 4);
            // A file can describe tiles and thumbnails too, so the largest area wins: 4032x3024
            // beats a 512x512 tile.
            if (w && h && (!found || std::uint64_t{*w} * *h > std::uint64_t{best.width} * best.height)) {
                best = {*w, *h};
                found = true;
            }
        }
        if (size > end - at) return;
        at += static_cast<std::size_t>(size);
    }
}

bool heif_brand(HeaderBytes b) {
    for (const auto* brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif"})
        if (starts(b, 8, brand)) return true;
    return false;
}

Result heif(HeaderBytes b) {
    ImageSize best;
    bool found = false;
    find_ispe(b, 0, b.size(), 0, best, found);
    if (found) return best;
    // With the read limit already reached, a missing size counts as damage; a shorter buffer is
    // reported as cut.
    return b.size() >= kImageHeaderReadLimit ? damaged("HEIF") : cut();
}

}  // namespace

std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t> b) {
    if (b.size() < 12) return cut();
    if (starts(b, 0, "\x89PNG\r\n\x1A\n")) return png(b);
    if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a")) return gif(b);
    if (b[0] == 0xFF && b[1] == 0xD8) return jpeg(b);
    if (starts(b, 0, "BM")) return bmp(b);
    if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return webp(b);
    if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) return ico(b);
    // The fourth signature byte is compared separately because a zero would end the string
    // literal.
    if (starts(b, 0, "II*") && b[3] == 0) return tiff(b);
    if (starts(b, 0, "MM") && b[2] == 0 && b[3] == '*') return tiff(b);
    if (starts(b, 4, "ftyp") && heif_brand(b)) return heif(b);
    return std::unexpected(std::string("unsupported image format"));
}

}  // namespace orvane::logic::fs
