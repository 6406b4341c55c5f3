// The legacy decoders on arbitrary bytes: the output is well-formed UTF-8 of
// at most one character per input byte (and one for an unfinished end), the
// same bytes fed in pieces decode the same, and a fatal decoder either
// fails or gives exactly what the replacing one gives.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "orvane/base/text.h"
#include "ostrel/testing/fuzz.h"
#include "text_decoder.h"

namespace {

using vesk::detail::LegacyDecoder;

std::size_t code_points(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Fuzz, LegacyDecoders) {
    const std::vector<std::string> seeds = {
        "\xc4\xe3\xba\xc3", "\x95\x32\x82\x36\x81\x30", "\xa4\xa4\x88\x62\xa4\x20", "\x82\xa0\x93\xfa\xb1",
        "\xc7\xd1\x81\x41\xb0", "\x1b$B0!\x1b(B", "\xa4\xa2\x8e\xb1\x8f\xb0\xa1", "\x3d\xd8\x00\xde\x00\xd8",
        "\x80\x81\xff\xfe", "",
    };
    const std::string_view encodings[] = {"gbk",   "gb18030",  "big5",     "shift_jis",    "euc-kr",      "euc-jp",
                                          "iso-2022-jp", "utf-16le", "utf-16be", "windows-1253", "iso-8859-16", "koi8-u"};
    ostrel::testing::FuzzOptions options;
    options.max_size = 512;
    options.dictionary = {"\x1b$B", "\x1b(B", "\x1b(J", "\x1b$@", "\x1b(I", "\x8e", "\x8f", "\x80", "\xff"};
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view bytes) {
            for (const auto encoding : encodings) {
                auto whole = LegacyDecoder::create(encoding);
                auto pieces = LegacyDecoder::create(encoding);
                auto fatal = LegacyDecoder::create(encoding);
                ASSERT_TRUE(whole && pieces && fatal) << encoding;
                const auto replaced = whole->decode(as_bytes(bytes), false, true);
                ASSERT_TRUE(replaced) << encoding;
                EXPECT_TRUE(orvane::base::is_valid_utf8(*replaced)) << encoding;
                EXPECT_LE(code_points(*replaced), bytes.size() + 1) << encoding;

                // Pieces of 1, 2, 3, ... bytes, then the end.
                std::string streamed;
                std::size_t at = 0;
                for (std::size_t n = 1; at < bytes.size(); ++n) {
                    const auto piece = bytes.substr(at, n);
                    at += piece.size();
                    auto part = pieces->decode(as_bytes(piece), false, false);
                    ASSERT_TRUE(part) << encoding;
                    streamed += *part;
                }
                auto tail = pieces->decode({}, false, true);
                ASSERT_TRUE(tail) << encoding;
                EXPECT_EQ(streamed + *tail, *replaced) << encoding;

                const auto strict = fatal->decode(as_bytes(bytes), true, true);
                if (strict) {
                    EXPECT_EQ(*strict, *replaced) << encoding;
                }
                // A decoder that failed starts afresh.
                auto again = fatal->decode(as_bytes(bytes), false, true);
                ASSERT_TRUE(again) << encoding;
                EXPECT_EQ(*again, *replaced) << encoding;
            }
        },
        options);
}

}  // namespace
