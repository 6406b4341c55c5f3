/*
 * Checks two Base64 codecs, the unpadded URL-safe one and the padded standard one, against exact
 * texts, bytes and error positions. Encoding tables run in both directions, so a pair fails if
 * either side drifts. The refusal tables fix which error wins when a text breaks more than one
 * rule, and the two decoders differ there. The appending form is held to the plain encoder's
 * output, after a prefix and past the string's reserved room.
 */
#include "orvane/base/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvane::base::base64url_decode;
using orvane::base::base64url_encode;
using orvane::base::Base64Error;

// The braces pick the iterator-pair constructor, because string_view iterators do not convert to
// std::uint8_t. A char outside ASCII becomes the byte with the same bits, whether char is signed
// or not.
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
    // The bits 11111011 11111111 10111111 regroup as 111110 111111 111110 111111, which is 62, 63,
    // 62, 63.
    EXPECT_EQ(base64url_encode(high), "-_-_");
    EXPECT_EQ(base64url_decode("-_-_").value(), high);

    // 256 is 85 groups of three plus one byte, so the round trip also ends in a short two-symbol
    // group. The counter is an int because a std::uint8_t would wrap before reaching 256.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64url_decode(base64url_encode(all)).value(), all);
}

TEST(Base64Url, RefusesEverythingButTheCanonicalText) {
    struct Case {
        std::string_view text;
        Base64Error::Kind kind;
        // For InvalidLength this is the length of the text, not the index of a symbol: "Zm9vY"
        // gives 5, one past its last character.
        std::size_t offset;
        // Printable symbols appear in quotes, others as two hex digits; a multi-byte character is
        // reported by its first byte alone.
        std::string_view message;
    };
    using K = Base64Error::Kind;
    // Symbols are judged before the length: "Zm9v=" has five characters, a length refused in
    // "Zm9vY", yet the '=' is what gets reported.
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

using orvane::base::base64_decode;
using orvane::base::base64_encode;
using orvane::base::Base64TrailingBits;

TEST(Base64Standard, EncodesWithPaddingAndRoundTrips) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, text] : cases) {
        EXPECT_EQ(base64_encode(bytes(plain)), text);
        EXPECT_EQ(base64_decode(text).value(), bytes(plain)) << text;
        // Appended after text of another length, the padding counts only the symbols.
        std::string appended = "x=";
        // For "f" the string is "x=Zg" once the symbols are in. That is four characters, so
        // padding worked out from the whole string would come to none instead of two.
        orvane::base::append_base64(appended, bytes(plain));
        EXPECT_EQ(appended, "x=" + std::string(text));
    }
    const std::vector<std::uint8_t> high = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(base64_decode("+/+/").value(), high);
}

// A text whose room runs out while the symbols are appended grows to less
// than twice its room: it must hold the symbols and nothing more.
TEST(Base64Standard, AppendingPastTheTextsRoomAddsOnlyTheSymbols) {
    // 18 bytes give 24 symbols, which after the 20 characters already there makes 44, just past
    // the 40 reserved. 100 bytes leave one over and so end in "==", while 18 and 3000 divide by
    // three and need no padding.
    for (const std::size_t count : {std::size_t{18}, std::size_t{100}, std::size_t{3000}}) {
        std::vector<std::uint8_t> data(count);
        // 37 is odd, so the byte values repeat only after 256 steps and a shifted or repeated
        // stretch shows up.
        for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        std::string text;
        text.reserve(40);
        text = "{\"body\":\"";
        // The opening is 9 characters long, so 11 spaces bring the text to exactly 20; the
        // substr(20) below relies on that.
        text.append(20 - text.size(), ' ');
        orvane::base::append_base64(text, data);
        EXPECT_EQ(text, std::string(20 - 9, ' ').insert(0, "{\"body\":\"") + base64_encode(data)) << count;
        EXPECT_EQ(base64_decode(text.substr(20)).value(), data) << count;
    }
}

// Errors come in a fixed order; only TrailingBits depends on the option.
TEST(Base64Standard, RefusalsAndTheTrailingBitsOption) {
    using Kind = Base64Error::Kind;
    struct Case {
        std::string_view text;
        Kind kind;
        std::size_t offset;
    };
    // Here the length is judged first: "Zg=" is refused for its three characters, not for its
    // padding. A Padding offset names the first '=' that stands too early, so "Z===" gives 1
    // because a group needs two symbols before any padding.
    const Case cases[] = {
        {"Zg=", Kind::InvalidLength, 3},
        {"Zm9", Kind::InvalidLength, 3},
        {"Z#==", Kind::InvalidSymbol, 1},
        {"Zm-v", Kind::InvalidSymbol, 2},   // the URL-safe alphabet is not this one
        {"Z===", Kind::Padding, 1},
        {"Zg==Zg==", Kind::Padding, 2},      // padding only at the very end
        {"====", Kind::Padding, 0},
        {"Zh==", Kind::TrailingBits, 1},
        {"Zm9=", Kind::TrailingBits, 2},
    };
    for (const auto& c : cases) {
        auto strict = base64_decode(c.text);
        ASSERT_FALSE(strict) << c.text;
        EXPECT_EQ(strict.error().kind, c.kind) << c.text;
        EXPECT_EQ(strict.error().offset, c.offset) << c.text;
        auto lenient = base64_decode(c.text, Base64TrailingBits::Ignore);
        if (c.kind == Kind::TrailingBits) {
            ASSERT_TRUE(lenient) << c.text;
        } else {
            EXPECT_EQ(lenient.error(), strict.error()) << c.text;
        }
    }
    // 'h' is 33, or 100001: its top two bits complete the byte and the low four are dropped. '9'
    // is 61, or 111101, and loses its low two bits.
    EXPECT_EQ(base64_decode("Zh==", Base64TrailingBits::Ignore).value(), bytes("f"));
    EXPECT_EQ(base64_decode("Zm9=", Base64TrailingBits::Ignore).value(), bytes("fo"));
}

}  // namespace
