/*
 * Turns arbitrary text into a form that stays on one log line and can be cut to a byte budget. One
 * routine does the escaping and stops before the first unit that would not fit; the public
 * functions differ in the limit they pass and in what they do with a cut result. Shortened text
 * ends with a mark giving the input's full size.
 */
#include "orvane/log/log_text.h"

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace orvane::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends the escaped form of `text` while it fits in `limit` bytes; gives
// how many bytes of `text` it took.
std::size_t escape_into(std::string& out, std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char unit[6];
        std::size_t length = 0;
        std::size_t taken = 1;
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            unit[0] = '\\', unit[1] = 'u', unit[2] = '0', unit[3] = '0';
            unit[4] = kHex[next >> 4], unit[5] = kHex[next & 0xf];
            length = 6;
            taken = 2;
        } else if (c >= 0x20 && c != 0x7f) {
            // A UTF-8 sequence stays whole: its lead byte and the continuation bytes after it.
            const std::size_t expected = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
            while (taken < expected && i + taken < text.size() &&
                   (static_cast<unsigned char>(text[i + taken]) & 0xc0) == 0x80)
                ++taken;
            if (out.size() + taken > limit) return i;
            out.append(text.substr(i, taken));
            i += taken;
            continue;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            unit[0] = '\\', unit[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            length = 2;
        } else {
            unit[0] = '\\', unit[1] = 'x', unit[2] = kHex[c >> 4], unit[3] = kHex[c & 0xf];
            length = 4;
        }
        // The limit applies to the whole of `out`, and a unit goes in complete or not at all, so
        // no escape is cut in half.
        if (out.size() + length > limit) return i;
        out.append(unit, length);
        i += taken;
    }
    return i;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_into(out, text, std::string::npos);
    return out;
}

std::string bounded_log_text(std::string_view text, std::size_t max_bytes) {
    std::string out;
    if (escape_into(out, text, max_bytes) == text.size()) return out;
    const std::string mark = fmt::format("\u2026 ({} bytes)", text.size());
    out.clear();
    // For 5000 input bytes the mark takes 16 bytes, so a limit of 100 leaves 84 for text. A limit
    // no larger than the mark gives the mark alone.
    if (max_bytes > mark.size()) escape_into(out, text, max_bytes - mark.size());
    return out + mark;
}

std::string echoed_input(std::string_view text) { return base::lossy_utf8(bounded_log_text(text, kEchoedInputBytes)); }

}  // namespace orvane::log
