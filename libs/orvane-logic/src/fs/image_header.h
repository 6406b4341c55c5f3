#pragma once
// Pixel size of an image from its header, without decoding pixels: PNG, GIF,
// JPEG, BMP, WebP (lossy, lossless, extended), ICO (largest entry), TIFF and
// HEIF (the largest `ispe` property). Any byte string is safe to give: every
// read is bounds-checked and nothing is followed outside `bytes`.
//
// Threads: any; pure.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvane::logic::fs {

// The most a caller needs to read of a file for read_image_size, and what
// most headers fit in; a caller reads more while the answer is
// kImageHeaderCutShort.
inline constexpr std::size_t kImageHeaderReadLimit = 1 << 20;
inline constexpr std::size_t kImageHeaderFirstRead = 4096;
inline constexpr std::string_view kImageHeaderCutShort = "unexpected end of file";

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size from the leading bytes of a file, or why not: "unexpected end of
// file" (fewer than 12 bytes, or a header cut short), "unsupported image
// format", or "<format> header is damaged".
std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t> bytes);

}  // namespace orvane::logic::fs
