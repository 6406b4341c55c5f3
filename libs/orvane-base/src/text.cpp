/*
 * Works on UTF-8, JSON, URL and template text as plain bytes, with no shared mutable state. One
 * strict decoder serves both trimming and the validity check, while the lossy decoder applies its
 * own byte bounds because it must know how much of a broken sequence to replace. The JSON depth
 * check jumps through strings with the plain-run scanner, and both percent decoders share one
 * loop. Returned views point into the caller's text and must not outlive it.
 */
#include "orvane/base/text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::base {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at `i`; gives its length (0 when the
// bytes there are not one).
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    std::size_t len;
    char32_t c;
    char32_t min;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text gives 0 before a byte past the end is read. The
    // index i itself must be in range, since the lead byte is read unchecked.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 AF, for example,
    // yields 0x2F, below the two-byte minimum of 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" without two hexadecimal digits after it stays as it is, or with
// `strict` makes the whole text undecodable.
std::optional<std::string> decode_percent(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // A digit past the end counts as -1, so "%4" at the end of the text is malformed.
            const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes all three characters. Decoded
                // bytes are not scanned again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
            if (strict) return std::nullopt;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

// With keep_unfinished_tail, a sequence cut short by the end of the input is left out of the text,
// and consumed is the index where it starts, so a caller reading in chunks can put those bytes
// before the next one. For "a" followed by E2 82, consumed is 1; without the flag the tail becomes
// one replacement character and consumed is 3.
LossyUtf8 decode_utf8_lossy(std::string_view bytes, bool keep_unfinished_tail) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    LossyUtf8 out;
    out.text.reserve(bytes.size());
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = byte(i);
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (lead < 0x80) {
            len = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3;
            // A lower second byte after E0 would be an overlong form, and a higher one after ED a
            // surrogate. The bounds for F0 and F4 likewise exclude overlong forms and values above
            // 0x10FFFF.
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out.text += kReplacement;
            out.replaced = true;
            ++i;
            continue;
        }
        // Counts the lead and the bytes that validly follow it. In E2 82 41 it stops at 2, so one
        // replacement stands for E2 82 and 41 is then read as "A".
        std::size_t n = 1;
        while (n < len && i + n < bytes.size()) {
            const std::uint8_t b = byte(i + n);
            if (n == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
            ++n;
        }
        if (n == len) {
            out.text.append(bytes.substr(i, len));
        } else if (keep_unfinished_tail && i + n == bytes.size()) {
            out.consumed = i;
            return out;
        } else {
            out.text += kReplacement;
            out.replaced = true;
        }
        i += n;  // a byte that broke the sequence starts the next one
    }
    out.consumed = bytes.size();
    return out;
}

std::string lossy_utf8(std::string_view bytes) { return decode_utf8_lossy(bytes, false).text; }

// The caller must pass a valid code point: surrogates and values above 0x10FFFF are not checked
// for. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Gives the index of the first control byte, quote, backslash or `also` at or after `from`, or the
// text's size if there is none. Bytes from 0x80 up are plain. A `from` beyond the end comes back
// unchanged, which the depth check relies on after a backslash that ends the text.
std::size_t json_plain_run_end(std::string_view text, std::size_t from, char also) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Nonzero when some byte of `w` is below `n` (n at most 0x80); a zero
    // byte is one below 1.
    const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
    // Xor with a repeated character turns each matching byte into zero, which the test for bytes
    // below 1 then finds.
    const std::uint64_t quote = kOnes * '"';
    const std::uint64_t backslash = kOnes * '\\';
    const std::uint64_t extra = kOnes * static_cast<unsigned char>(also);
    const auto plain = [also](unsigned char c) {
        return c >= 0x20 && c != '"' && c != '\\' && c != static_cast<unsigned char>(also);
    };
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i backslashes = _mm_set1_epi8('\\');
    const __m128i extras = _mm_set1_epi8(also);
    const __m128i spaces = _mm_set1_epi8(0x20);
    while (i + 16 <= text.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i named = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, backslashes)),
                                           _mm_cmpeq_epi8(v, extras));
        // A byte at or above 0x20 is its own unsigned maximum with 0x20.
        const int printable = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, spaces), v));
        // Bit k stands for byte i + k, so the lowest set bit is the first stop: 0b101000 gives i +
        // 3. The mask drops the upper bits that the inversion sets.
        const int stops = _mm_movemask_epi8(named) | (~printable & 0xFFFF);
        if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
        i += 16;
    }
#endif
    while (i + 8 <= text.size()) {
        std::uint64_t w;
        // memcpy allows the read at any alignment.
        std::memcpy(&w, text.data() + i, 8);
        if ((below(w, 0x20) | below(w ^ quote, 1) | below(w ^ backslash, 1) | below(w ^ extra, 1)) == 0) {
            i += 8;
            continue;
        }
        // The word test proves that one of these eight bytes stops the run but not which, since a
        // borrow can also mark a higher byte. They are therefore checked one by one.
        for (const std::size_t end = i + 8; i < end; ++i)
            if (!plain(static_cast<unsigned char>(text[i]))) return i;
    }
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Counts brackets outside strings in a loop, not by recursion, so deep input uses no extra stack.
// With limit 2, "[[1]]" gives false and a third open bracket gives true. It does not validate:
// either closer ends either opener, and surplus closers leave the depth at 0.
bool json_nested_deeper_than(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The inner loop moves the outer index and leaves it on the closing quote, or past the end
        // if the string is never closed. Control bytes also stop a run and are simply stepped
        // over.
        if (c == '"') {
            // To the closing quote, over escapes; long plain runs at a step.
            for (i = json_plain_run_end(text, i + 1); i < text.size() && text[i] != '"';
                 i = json_plain_run_end(text, i + 1))
                if (text[i] == '\\') ++i;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// A final newline adds no empty line: "a\n" gives one line, "a\n\nb" gives three, and empty text
// none. A carriage return stays in its line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Trims Unicode white space, not just ASCII. Malformed bytes count as content and stop the
// trimming at either end.
std::string_view trim_white_space(std::string_view text) noexcept {
    // Leading.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const std::size_t n = decode(text, begin, c);
        if (n == 0 || !is_white_space(c)) break;
        begin += n;
    }
    // Trailing: step back to the start of the last sequence (at most 4 bytes).
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c;
        const std::size_t n = decode(text, start, c);
        // The sequence must reach exactly to the end. For "a" plus a stray 80, stepping back lands
        // on "a", whose length is 1 and not 2, so trimming stops.
        if (n != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t n = decode(text, i, c);
        // Stopping here is also what keeps the loop finite, as a length of 0 would not advance the
        // index.
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Replaces byte by byte, so the length is kept and a two-byte character becomes two underscores.
// Different inputs can give the same name, as "a/b" and "a_b" do.
std::string plain_name(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
        if (!plain) c = '_';
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type keeps the table index within 0 to 15 for bytes from 0x80 up. A slash is
    // encoded too, as %2F, so this suits a single URL component rather than a whole URL.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// The dereference is valid because only strict decoding returns an empty optional.
std::string percent_decode(std::string_view text) { return *decode_percent(text, false); }

std::optional<std::string> percent_decode_strict(std::string_view text) { return decode_percent(text, true); }

std::string redact_url_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const auto marker = text.find("://", at);
        if (marker == std::string_view::npos) break;
        const auto start = marker + 3;
        // White space ends the authority as well, since the URL may stand in the middle of a
        // sentence.
        auto end = text.find_first_of("/?# \t\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const auto authority = text.substr(start, end - start);
        out.append(text.substr(at, start - at));
        // Searching for the last "@" hides one inside the password too: "u:p@q@host" becomes
        // "***@host".
        if (const auto user_end = authority.rfind('@'); user_end != std::string_view::npos) {
            out.append("***");
            out.append(authority.substr(user_end));
        } else {
            out.append(authority);
        }
        // The delimiter is not consumed here; it is copied with the next stretch or the remainder.
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

// Fills the marks in one pass from left to right. Inserted values are not searched, so a mark
// inside a value stays as it is.
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> placeholders) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (;;) {
        std::size_t first = std::string_view::npos;
        const Placeholder* found = nullptr;
        for (const auto& placeholder : placeholders) {
            // An empty mark would match at the current position without moving past it, and the
            // loop would never end.
            if (placeholder.mark.empty()) continue;
            const auto at = text.find(placeholder.mark, done);
            // npos is the largest value, so a missing mark never wins. On a tie the placeholder
            // listed first is kept, so of two marks where one begins the other, the longer must
            // come first.
            if (at < first) first = at, found = &placeholder;
        }
        if (!found) break;
        out.append(text.substr(done, first - done));
        out.append(found->value);
        done = first + found->mark.size();
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace orvane::base
