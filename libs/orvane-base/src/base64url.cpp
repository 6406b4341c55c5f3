/*
 * Turns bytes into base64 text and back, in the URL alphabet without padding and in the standard
 * alphabet with `=` padding. Both encoders go through append_symbols() and differ in the table
 * they hand it. The decoders check the text first and report a fault as a Base64Error; then they
 * pass the symbols to decode_symbols(), which checks nothing itself. The tables are built at
 * compile time and stay constant, so calls share no mutable state.
 */
#include "orvane/base/base64url.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace orvane::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies above 63, the largest symbol value, so it cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    // The cast keeps the index within 0 to 255 where plain char is signed. With the URL alphabet
    // `-` maps to 62 and `_` to 63, while `+` and `/` stay invalid.
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto kDecode = make_decode_table(kAlphabet);
constexpr auto kStandardDecode = make_decode_table(kStandardAlphabet);

// Both symbols of each 12-bit value, in text order: half the look-ups of one
// symbol at a time, which is most of encoding a large body.
struct Symbols {
    std::string_view alphabet;
    std::array<std::array<char, 2>, 4096> pairs;
};

constexpr Symbols make_symbols(std::string_view alphabet) {
    Symbols s{alphabet, {}};
    // The upper six bits of i pick the first symbol, the lower six the second: 1238 (0x4d6) splits
    // into 19 and 22, which is `TW`.
    for (std::size_t i = 0; i < s.pairs.size(); ++i) s.pairs[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return s;
}
constexpr Symbols kUrlSymbols = make_symbols(kAlphabet);
constexpr Symbols kStandardSymbols = make_symbols(kStandardAlphabet);

// The symbols of `bytes` appended to `out`; a last group of one or two bytes
// gives two or three symbols.
void append_symbols(std::string& out, std::span<const std::uint8_t> bytes, const Symbols& symbols) {
    // `bytes` must not point into `out`, since growing the string may move its buffer before they
    // are read.
    const std::size_t whole = bytes.size() / 3;
    const std::size_t rest = bytes.size() - whole * 3;
    const std::string_view alphabet = symbols.alphabet;
    // Written in place, without clearing the room first. The length given to
    // the writer is not used: g++ 12's library passes the new capacity there
    // when the text had to grow.
    const std::size_t at = out.size();
    // One byte left over takes two symbols, two take three: five bytes give 4 + 3 = 7.
    const std::size_t total = at + whole * 4 + (rest == 0 ? 0 : rest + 1);
    out.resize_and_overwrite(total, [&](char* text, std::size_t) {
        char* to = text + at;
        const std::uint8_t* from = bytes.data();
        for (std::size_t g = 0; g < whole; ++g, from += 3, to += 4) {
            // The bytes `Man` give n = 0x4d616e; its upper 12 bits, 0x4d6, look up `TW` and its
            // lower 12, 0x16e, look up `Fu`.
            const std::uint32_t n = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
            // Copied out before the stores: a store through char* would make
            // the compiler read the table again after each symbol.
            const auto high = symbols.pairs[n >> 12];
            const auto low = symbols.pairs[n & 0xfff];
            std::memcpy(to, high.data(), 2);
            std::memcpy(to + 2, low.data(), 2);
        }
        if (rest == 1) {
            // The absent bytes count as zero, so the unused low bits of the last symbol are zero,
            // as the decoder demands. The single byte `M` gives 19 and 16, `TQ`.
            const std::uint32_t n = std::uint32_t{from[0]} << 16;
            to[0] = alphabet[(n >> 18) & 63];
            to[1] = alphabet[(n >> 12) & 63];
        } else if (rest == 2) {
            const std::uint32_t n = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8);
            to[0] = alphabet[(n >> 18) & 63];
            to[1] = alphabet[(n >> 12) & 63];
            to[2] = alphabet[(n >> 6) & 63];
        }
        // This becomes the string's size, so the characters up to it must have been written by
        // now.
        return total;
    });
}

std::string encode_symbols(std::span<const std::uint8_t> bytes, const Symbols& symbols) {
    std::string out;
    append_symbols(out, bytes, symbols);
    return out;
}

// The bytes of symbols already checked against `table`.
std::vector<std::uint8_t> decode_symbols(std::string_view text, const std::array<std::uint8_t, 256>& table) {
    std::vector<std::uint8_t> out;
    // Enough for the longest result, so push_back() need not reallocate: seven symbols reserve 3 +
    // 2 = 5 bytes.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        // The symbol has to be valid: kInvalid is eight bits wide and would spill into the bits
        // already held.
        acc = (acc << 6) | table[static_cast<unsigned char>(c)];
        bits += 6;
        if (bits >= 8) {
            // After two symbols 12 bits are held: 8 go out as a byte and 4 wait for the next
            // symbol. The mask below clears what was written, so acc stays small. Bits still
            // waiting at the end of the text are dropped.
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string symbol_text(std::uint8_t byte) {
    // Printable ASCII is quoted; other bytes appear in hex, a newline as 0x0A, so they cannot
    // break up the message.
    if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", static_cast<char>(byte));
    return fmt::format("0x{:02X}", byte);
}

}  // namespace

std::string Base64Error::to_string() const {
    switch (kind) {
        case Kind::Padding: return fmt::format("padding is not allowed: '=' at offset {}", offset);
        case Kind::InvalidSymbol: return fmt::format("invalid symbol {} at offset {}", symbol_text(byte), offset);
        // For this kind `offset` holds the length of the text, as no single byte is at fault.
        case Kind::InvalidLength: return fmt::format("invalid length {}", offset);
        case Kind::TrailingBits:
            return fmt::format("non-zero trailing bits in symbol {} at offset {}", symbol_text(byte), offset);
    }
    return {};
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode_symbols(bytes, kUrlSymbols); }

std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text) {
    // Symbols are checked before the length, so `TQ==` is reported as Padding at offset 2.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (kDecode[byte] != kInvalid) continue;
        const auto kind = byte == '=' ? Base64Error::Kind::Padding : Base64Error::Kind::InvalidSymbol;
        return std::unexpected(Base64Error{kind, i, byte});
    }
    const std::size_t rest = text.size() % 4;
    // A single symbol left over holds six bits, too few for a byte.
    if (rest == 1) return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, text.size(), 0});
    if (rest != 0) {
        // The last symbol carries 4 (two symbols left) or 2 (three left) bits
        // that belong to no byte; they must be zero or two texts would decode alike.
        const std::size_t last = text.size() - 1;
        const auto byte = static_cast<std::uint8_t>(text[last]);
        const std::uint8_t unused_mask = rest == 2 ? 0x0f : 0x03;
        // `TQ` passes because Q is 16 (010000); `TR` is refused because R is 17 and its lowest bit
        // is set.
        if ((kDecode[byte] & unused_mask) != 0) return std::unexpected(Base64Error{Base64Error::Kind::TrailingBits, last, byte});
    }

    return decode_symbols(text, kDecode);
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t at = out.size();
    append_symbols(out, bytes, kStandardSymbols);
    // Padding is counted from `at`, because `out` may already hold other text. The outer % 4 turns
    // 4 into 0 when the last group is full.
    out.append((4 - (out.size() - at) % 4) % 4, '=');
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text,
                                                                    Base64TrailingBits trailing) {
    if (text.size() % 4 != 0) return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength, text.size(), 0});
    std::size_t pad = 0;
    if (text.ends_with("==")) pad = 2;
    else if (text.ends_with('=')) pad = 1;
    // At most two `=` are cut off; one that remains, as in `T===`, fails the loop below as
    // Padding.
    const std::string_view symbols = text.substr(0, text.size() - pad);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(symbols[i]);
        if (kStandardDecode[byte] != kInvalid) continue;
        const auto kind = byte == '=' ? Base64Error::Kind::Padding : Base64Error::Kind::InvalidSymbol;
        return std::unexpected(Base64Error{kind, i, byte});
    }
    if (pad > 0 && trailing == Base64TrailingBits::Refuse) {
        // Padded text has at least four characters here, so two or more symbols remain and size()
        // - 1 cannot wrap.
        const std::size_t last = symbols.size() - 1;
        const auto byte = static_cast<std::uint8_t>(symbols[last]);
        const std::uint8_t unused_mask = pad == 1 ? 0x03 : 0x0f;
        if ((kStandardDecode[byte] & unused_mask) != 0)
            return std::unexpected(Base64Error{Base64Error::Kind::TrailingBits, last, byte});
    }
    // Trailing bits that were not refused are dropped here, so `TR==` then gives the same byte as
    // `TQ==`.
    return decode_symbols(symbols, kStandardDecode);
}

}  // namespace orvane::base
