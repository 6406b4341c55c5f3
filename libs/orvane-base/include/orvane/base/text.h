#pragma once
// Text helpers shared across the host.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

// `text` without Unicode white space (the White_Space property) at either end.
// Bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_white_space(std::string_view text) noexcept;
inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

// The lines of `text`, split at "\n" and without it, as a line reader gives
// them: a last line without a line end counts, and a final "\n" makes no empty
// line after it. A "\r" before the "\n" stays. The views point into `text`.
std::vector<std::string_view> text_lines(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Lossy UTF-8 decoding: `bytes` with each maximal ill-formed subpart (the
// longest prefix of a well-formed sequence, else one byte) replaced by one
// U+FFFD, as the Unicode and encoding standards recommend. For byte strings
// that need not be UTF-8 (file names) but are shown or parsed as text.
std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF; the caller checks).
void append_utf8(std::string& out, char32_t code_point);

// The index of the first byte at or after `from` that a JSON string cannot
// hold as it is ('"', '\\' or a control byte) or that is `also`; the size
// when there is none. Sixteen bytes at a step (eight without SSE2): page data
// and uploads carry long plain runs.
std::size_t json_plain_run_end(std::string_view text, std::size_t from, char also = '"') noexcept;

// Whether JSON text nests arrays and objects more than `limit` levels deep
// (brackets inside strings do not count). The text need not be valid JSON:
// a check before any recursive reader or writer sees it.
bool json_nested_deeper_than(std::string_view text, std::size_t limit) noexcept;

struct LossyUtf8 {
    std::string text;
    std::size_t consumed = 0;  // bytes of the input that `text` stands for
    bool replaced = false;     // whether any U+FFFD was put in
};
// Like lossy_utf8, for a decoder fed in chunks: with `keep_unfinished_tail`, a
// sequence at the end that is well-formed so far but cut short is not consumed,
// so that the caller can prepend it to the next chunk.
LossyUtf8 decode_utf8_lossy(std::string_view bytes, bool keep_unfinished_tail);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// ASCII letters lowered; every other byte (UTF-8 included) kept as it is.
inline char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// `text` with every byte but ASCII letters, digits, "-", "." and "_" replaced
// by "_": an id made into a plain file-name part ("app x/y" gives "app_x_y").
std::string plain_name(std::string_view text);

// RFC 3986 encoding: every byte other than an ASCII letter, a digit, "-", ".",
// "_" or "~" becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// Every "%" followed by two hexadecimal digits becomes that byte; everything
// else (also "+") stays as it is. The result need not be UTF-8.
std::string percent_decode(std::string_view text);

// Like percent_decode, but none when a "%" is not followed by two hexadecimal
// digits. The result need not be UTF-8 either.
std::optional<std::string> percent_decode_strict(std::string_view text);

// `text` for a log line: in every "://" authority (up to the next "/", "?",
// "#" or white space), user information before the last "@" becomes "***",
// so "https://user:pw@host/x" reads "https://***@host/x".
std::string redact_url_credentials(std::string_view text);

// A script template's mark and the text that takes its place.
struct Placeholder {
    std::string_view mark;
    std::string_view value;
};
// `text` with every occurrence of each mark replaced by its value, in one pass:
// an inserted value is never searched again, so what a caller puts in cannot
// bring a mark of its own. Empty marks are ignored.
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> placeholders);

// FNV-1a, 64 bits: a stable fingerprint of a text (names and versions, not
// secrets).
constexpr std::uint64_t fnv1a_64(std::string_view text) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace orvane::base
