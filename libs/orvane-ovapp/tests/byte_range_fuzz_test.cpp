// The Range header of an ov:// request on arbitrary text and sizes: a partial
// answer always lies inside the file.
#include <gtest/gtest.h>

#include <cstring>

#include "orvane/ovapp/core/ov_scheme.h"
#include "ostrel/testing/fuzz.h"

namespace {

using orvane::ovapp::ByteRangeRequest;
using orvane::ovapp::parse_byte_range;

const std::vector<std::string> kRangeSeeds = {
    "bytes=0-99", "bytes=100-", "bytes=-500", "bytes=0-0", "bytes= 5 - 9 ", "bytes=0-1,5-6", "items=0-1",
    "bytes=18446744073709551615-", "bytes=-0", "bytes=9-3", "BYTES=1-2", "bytes=\t1-2", "",
};

TEST(Fuzz, OvRangeHeader) {
    ostrel::testing::fuzz(
        kRangeSeeds,
        [](std::string_view input) {
            // The first eight bytes pick the file's size; the rest is the header.
            std::uint64_t total = 0;
            if (input.size() >= 8) {
                std::memcpy(&total, input.data(), 8);
                total %= std::uint64_t(1) << (total % 64);
                input.remove_prefix(8);
            } else {
                total = 1000;
            }
            const ByteRangeRequest range = parse_byte_range(input, total);
            if (range.kind == ByteRangeRequest::Kind::Partial) {
                EXPECT_LE(range.start, range.end) << input;
                EXPECT_LT(range.end, total) << input;
            }
            if (total == 0) {
                EXPECT_EQ(range.kind, ByteRangeRequest::Kind::Whole);
            }
            EXPECT_EQ(parse_byte_range(std::nullopt, total).kind, ByteRangeRequest::Kind::Whole);
        },
        {.dictionary = {"bytes=", "-", ",", " ", "0", "9", "18446744073709551616"}});
}

}  // namespace
