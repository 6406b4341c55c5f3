#pragma once
// Strict base64url (the URL-safe alphabet: "-" for 62 and "_" for 63) without
// padding, for texts that are compared or verified byte for byte (signed
// manifests, public keys, signatures). Every byte string has exactly one
// accepted text: "=" padding, any character outside the alphabet and non-zero
// bits after the last whole byte are refused. Beside it, standard base64 for
// texts that other programs produce. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

struct Base64Error {
    enum class Kind : std::uint8_t {
        Padding,        // "padding is not allowed: '=' at offset {offset}" (standard base64: a misplaced "=")
        InvalidSymbol,  // "invalid symbol {symbol} at offset {offset}"
        InvalidLength,  // "invalid length {offset}" (offset holds the text's length)
        TrailingBits,   // "non-zero trailing bits in symbol {symbol} at offset {offset}"
    };

    Kind kind = Kind::InvalidSymbol;
    std::size_t offset = 0;  // byte offset of the refused character (the length for InvalidLength)
    std::uint8_t byte = 0;   // the refused character

    // The texts above; {symbol} is the character in single quotes when it is
    // printable ASCII, else its value as 0xNN.
    std::string to_string() const;
    friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// The text of `bytes`: URL-safe alphabet, no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// The bytes of `text`. Errors are checked in this order: the first character
// that is "=" (Padding) or outside the alphabet (InvalidSymbol); a length that is
// 1 more than a multiple of 4 (InvalidLength); a last character that carries
// non-zero bits beyond the last whole byte (TrailingBits).
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

// Standard base64 (the alphabet with "+" and "/"), with "=" padding to a whole
// group of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same appended to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// What base64_decode does with non-zero bits after the last whole byte (a
// text no encoder writes, but some decoders accept).
enum class Base64TrailingBits : std::uint8_t { Refuse, Ignore };

// The bytes of the standard base64 `text`. Errors, in this order: a length that
// is not a multiple of 4 (InvalidLength); the first "=" that is not one of the
// last two padding characters (Padding) or character outside the alphabet
// (InvalidSymbol); with Refuse, a last symbol before the padding that carries
// non-zero bits beyond the last whole byte (TrailingBits).
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::string_view text, Base64TrailingBits trailing = Base64TrailingBits::Refuse);

}  // namespace orvane::base
