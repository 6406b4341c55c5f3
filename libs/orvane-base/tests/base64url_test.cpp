#include "orvane/base/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane::base::base64url_decode;
using orvane::base::base64url_encode;
using orvane::base::Base64Error;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Url, EncodesWithoutPaddingAndRoundTrips) {
    // The RFC 4648 examples, unpadded.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, text] : cases) {
        EXPECT_EQ(base64url_encode(bytes(plain)), text);
        auto back = base64url_decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, bytes(plain));
    }
    // The URL-safe symbols for 62 and 63.
    const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64url_encode(high), "-_-_");
    EXPECT_EQ(base64url_decode("-_-_").value(), high);

    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64url_decode(base64url_encode(all)).value(), all);
}

TEST(Base64Url, RefusesEverythingButTheCanonicalText) {
    struct Case {
        std::string_view text;
        Base64Error::Kind kind;
        std::size_t offset;
        std::string_view message;
    };
    using K = Base64Error::Kind;
    const Case cases[] = {
        {"Zg==", K::Padding, 2, "padding is not allowed: '=' at offset 2"},
        {"Zm9v=", K::Padding, 4, "padding is not allowed: '=' at offset 4"},
        {"Zm+v", K::InvalidSymbol, 2, "invalid symbol '+' at offset 2"},
        {"Zm/v", K::InvalidSymbol, 2, "invalid symbol '/' at offset 2"},
        {"Zm9v Yg", K::InvalidSymbol, 4, "invalid symbol ' ' at offset 4"},
        {"Zm9v\n", K::InvalidSymbol, 4, "invalid symbol 0x0A at offset 4"},
        {"Zm\xc3\xa9", K::InvalidSymbol, 2, "invalid symbol 0xC3 at offset 2"},
        {"Z", K::InvalidLength, 1, "invalid length 1"},
        {"Zm9vY", K::InvalidLength, 5, "invalid length 5"},
        // "Zh" and "Zm9" decode like "Zg" and "Zm8" but set bits past the last byte.
        {"Zh", K::TrailingBits, 1, "non-zero trailing bits in symbol 'h' at offset 1"},
        {"Zm9", K::TrailingBits, 2, "non-zero trailing bits in symbol '9' at offset 2"},
    };
    for (const auto& c : cases) {
        auto r = base64url_decode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().offset, c.offset) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    }
}

}  // namespace
