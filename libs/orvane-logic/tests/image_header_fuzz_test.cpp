// The image size reader on damaged and random headers of every format: any
// input ends in a size or a named reason, and no read leaves the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fs/image_header.h"
#include "image_bytes.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::logic::fs {
namespace {

using namespace image_bytes;

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(Fuzz, ImageSizeFromHeaders) {
    const std::vector<std::string> seeds = {
        text(png(5, 5)),
        text(jpeg(9, 9)),
        text(jpeg(3, 2, 0xC2)),
        text(bmp(2, 2)),
        text(bmp(7, -5, 12)),
        text(riff("VP8 ", bytes({0, 0, 0, 0x9D, 0x01, 0x2A, 0x90, 0x01, 0x2C, 0x01}))),
        text(riff("VP8L", bytes({0x2F, 1, 2, 3, 4}))),
        text(riff("VP8X", Bytes(10, 1))),
        text(padded(bytes({0, 0, 1, 0, 9, 0}))),
        text(heif({{1, 2}, {30, 40}})),
        text(padded(bytes({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0}))),
        text(padded(bytes({'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF}))),
        text(padded(bytes({'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0}))),
        "",
    };
    ostrel::testing::fuzz(seeds, [](std::string_view input) {
        // An exact-size copy, so that the sanitizers catch a read past its end.
        const auto exact = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(input.size(), 1));
        std::copy(input.begin(), input.end(), exact.get());
        const auto size = read_image_size(std::span<const std::uint8_t>(exact.get(), input.size()));
        if (!size) {
            EXPECT_FALSE(size.error().empty());
        }
    });
}

}  // namespace
}  // namespace orvane::logic::fs
