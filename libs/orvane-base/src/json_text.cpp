/*
 * Renders values as text: debug_quote gives a string in double quotes with escapes, format_float
 * gives a double in its shortest digits that read back to the same value. The two are independent
 * and keep no state.
 */
#include "orvane/base/json_text.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvane::json {

namespace {

// Picks code points that would be invisible or would merge with their neighbour: U+00A0 is a space
// other than 0x20, and U+0301 extends the character before it. The unassigned set depends on the
// Unicode data of the linked ICU.
bool needs_unicode_escape(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
            return true;
        case U_SPACE_SEPARATOR:
            return c != 0x20;
        default:
            return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves i past the sequence, so start to i spans its bytes; c is negative if they are
        // ill-formed.
        U8_NEXT(s, i, len, c);
        if (c < 0) {
            // Not UTF-8: show the byte itself as a replacement character would lose it.
            out += "\\u{fffd}";
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out += '"';
    return out;
}

std::string format_float(double v) {
    char buf[64];
    // With no precision given, to_chars writes the shortest round-trip form, such as 1.2345e+03;
    // 64 bytes is ample for it.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // Must leave here, as these words have no exponent to split off.
    if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") return std::string(sci);

    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string mantissa(sci.substr(0, epos));
    // Copied to a string because atoi needs a terminator; it reads "+03" as 3.
    const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // Shortest digits never end in zero except for the value 0 itself.
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Plain notation from 1e-5 (0.00001) up to 1e15 (1000000000000000.0); 1e16 becomes 1e+16.
    if (exp >= -5 && exp <= 15) {
        if (exp < 0) {
            out += "0.";
            // For 0.00123 the digits are 123 and exp is -3, so two zeros go in between.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exp) + 1;
            // 1500 has digits 15 and int_len 4: two zeros are added, then ".0". 1234.5 has five
            // digits and is split after the fourth.
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        // The sign is always written and the exponent is not padded: 1e-7, 1.5e+300.
        out += fmt::format("e{}{}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    }
    return out;
}

}  // namespace orvane::json
