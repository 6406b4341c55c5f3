#pragma once
// A reader of its own for the PNGs photos and screenshots are saved as:
// 8-bit grey or RGB, not interlaced, with nothing that changes the values
// libpng would give (no transparency, no gamma). The image data chunks are
// joined in place, inflated by libdeflate in one call and unfiltered where
// they land, so each row keeps its filter byte in front. libpng's inflate and
// filters took half of a 12-megapixel compression.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "large_buffer.h"

namespace orvane::platform::detail {

// The refusal of a size whose pixels would take more than `limit` bytes, in
// the words every decoder of image compression uses.
std::expected<void, std::string> check_decoded_size(std::uint64_t width, std::uint64_t height, int channels,
                                                    int bytes_per_channel, std::uint64_t limit);

struct PlainPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;        // 1 grey, 3 RGB
    std::size_t stride = 0;  // from one row to the next
    LargeBuffer storage;
    const std::uint8_t* pixels = nullptr;  // the first row, inside storage
};

// None when `bytes` is not a PNG of that kind, or not plainly one: the general
// decoder decides then. An error text when it is one and is damaged (a chunk
// past the end, a checksum that does not match, image data that is not the
// declared size) or declares more than `limit` bytes of pixels, which is
// judged before anything is allocated. Every length read is checked against
// what is left of `bytes`. The image data may have been moved within `bytes`
// by the time the answer is none or an error.
std::optional<std::expected<PlainPng, std::string>> read_plain_png(std::span<std::uint8_t> bytes,
                                                                   std::uint64_t limit);

// read_plain_png in its two steps, for a reader that starts on the first rows
// while the later ones are still being undone: the image data inflated, each
// row still behind its filter byte; then the filters undone from the top,
// done(n) told every few rows once rows [0, n) are final. An unknown filter
// type is the error read_plain_png gives.
std::optional<std::expected<PlainPng, std::string>> inflate_plain_png(std::span<std::uint8_t> bytes,
                                                                      std::uint64_t limit);
std::expected<void, std::string> unfilter_plain_png(const PlainPng& png,
                                                    const std::function<void(std::uint32_t rows)>& done = {});

}  // namespace orvane::platform::detail
