/*
 * Cuts white space from both ends of a UTF-8 view without copying, so the result points into the
 * caller's bytes. The walk goes one code point at a time, forward from the start and then backward
 * from the end, skipping continuation bytes to find the edges of each one. The first code point
 * that is not white space stops a walk.
 */
#include "trim.h"

#include <cstddef>

namespace orvane::service::detail {
namespace {

constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// The code point spelled by text[begin, end); malformed bytes give U+FFFD,
// which is not white space, so they are kept.
char32_t decode(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    const auto lead = static_cast<unsigned char>(text[begin]);
    const std::size_t length = end - begin;
    if (lead < 0x80) return length == 1 ? lead : 0xFFFD;
    const std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (expected != length) return 0xFFFD;
    // Drops the length bits of the lead byte. For E3 80 80 the mask is 0x0F, the value starts at 3
    // and ends as U+3000.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = begin + 1; i < end; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return value;
}

}  // namespace

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin + 1;
        while (end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) ++end;
        if (!is_white_space(decode(text, begin, end))) break;
        begin = end;
    }
    std::size_t end = text.size();
    // All-white text has moved begin to the end already, so this loop does not run and the result
    // is empty.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        if (!is_white_space(decode(text, start, end))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orvane::service::detail
