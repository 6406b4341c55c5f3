/*
 * Reads and writes the JSON text of the browser's messages. Reading is one recursive descent over
 * the text that builds the value as it goes and refuses the whole document at the first error.
 * Writing appends to the caller's string, so a message can be built in place. Both directions copy
 * string contents in runs found by `plain_run` and stop only at bytes that need a closer look.
 * They differ on malformed UTF-8: the reader refuses it, the writer puts U+FFFD in its place.
 */
#include "cdp_text.h"

#include "orvane/base/text.h"
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Bounds the parser's recursion, and so its stack: 128 nested arrays or objects are read, a 129th
// refuses the document.
constexpr int kMaxDepth = 128;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `s` (its first byte is
// not ASCII), or 0.
std::size_t utf8_sequence(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    std::size_t length = 0;
    // Narrowing the second byte is what shuts out overlong forms, surrogates and values above
    // U+10FFFF. ED A0 80 would be U+D800, but after ED the second byte may be at most 9F, so it
    // gives 0.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return 0;
    // The size is compared first: the second byte may lie past the end of `s`.
    if (s.size() < length || b(1) < low || b(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(b(i))) return 0;
    return length;
}

// A cursor over the text. Each method starts at `i_` and leaves it after what it read. On false
// both the cursor and the output are left part-way, so a failure has to end the whole parse.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    bool document(json& out) {
        if (!value(out, 0)) return false;
        skip_space();
        // Only whitespace may follow the value. An object cut off anywhere before its last brace
        // fails, which lets the pipe try a message before its NUL has arrived.
        return i_ == s_.size();
    }

private:
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }

    bool literal(std::string_view word) {
        // `substr` stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // and nothing is read past the end.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // `depth` counts the containers already open around this value; scalars do not add to it.
    bool value(json& out, int depth) {
        skip_space();
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': out = true; return literal("true");
            case 'f': out = false; return literal("false");
            case 'n': out = nullptr; return literal("null");
            // Any other character lands here too and is refused for want of a digit.
            default: return number(out);
        }
    }

    bool object(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        out = json::object();
        skip_space();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            std::string key;
            // A key is required after each comma, so {"a":1,} fails here.
            if (i_ >= s_.size() || s_[i_] != '"' || !string(key)) return false;
            skip_space();
            if (i_ >= s_.size() || s_[i_] != ':') return false;
            ++i_;
            json member;
            if (!value(member, depth)) return false;
            // A repeated key overwrites the earlier one: {"a":1,"a":2} gives 2.
            out[std::move(key)] = std::move(member);
            skip_space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == '}') {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return false;
            ++i_;
        }
    }

    bool array(json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++i_;
        out = json::array();
        skip_space();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            json element;
            // After a comma a value must follow: in [1,] the bracket reaches `number` and is
            // refused.
            if (!value(element, depth)) return false;
            out.push_back(std::move(element));
            skip_space();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return false;
            ++i_;
        }
    }

    // Needs at least one digit, which is what refuses "1.", "1e" and a lone "-x".
    bool digits() {
        const auto start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    // JSON's number grammar; non-negative integers are unsigned, as the
    // general parser has them, and integers out of range become doubles.
    bool number(json& out) {
        const auto start = i_;
        const bool negative = s_[i_] == '-';
        if (negative) ++i_;
        if (i_ >= s_.size()) return false;
        // A leading zero ends the integer part. In "01" the number read is 0, and the caller then
        // refuses the 1 that is left over.
        if (s_[i_] == '0') ++i_;
        else if (!digits()) return false;
        bool integral = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            integral = false;
            if (!digits()) return false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            integral = false;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        // 18446744073709551615 still fits the unsigned type; one more fails the conversion and
        // falls through to the double below, losing precision but not the message.
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ptr != last) return false;
        // This error covers both ends of the range without telling which, so `strtod` decides:
        // 1e-400 becomes 0, 1e400 becomes infinity and is refused. It needs the copy because the
        // text has no NUL after the number.
        if (r.ec == std::errc::result_out_of_range) {
            // Too small reads as the nearest value; too large is refused, as the general parser does.
            d = std::strtod(std::string(first, last).c_str(), nullptr);
            if (std::isinf(d)) return false;
        } else if (r.ec != std::errc()) {
            return false;
        }
        out = d;
        return true;
    }

    bool hex4(std::uint32_t& cp) {
        // `i_` never passes the end of the text, so the subtraction cannot wrap.
        if (s_.size() - i_ < 4) return false;
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            cp <<= 4;
            if (c >= '0' && c <= '9') cp |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') cp |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') cp |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Starts after the backslash. Escapes outside JSON's own set, such as \x, refuse the document.
    bool escape(std::string& out) {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_++];
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            const auto mark = i_;
            i_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                orvane::base::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            i_ = mark;  // the next escape stands on its own
        }
        // A surrogate on its own has no valid UTF-8 form. Replacing it keeps the strings built
        // here valid UTF-8 without refusing the message.
        if (cp >= 0xD800 && cp <= 0xDFFF) out.append(kReplacement);
        else orvane::base::append_utf8(out, cp);
        return true;
    }

    // At the opening quote.
    bool string(std::string& out) {
        ++i_;
        for (;;) {
            const auto run = i_;
            i_ += plain_run(s_.substr(i_));
            out.append(s_.data() + run, i_ - run);
            // The text ended before the closing quote.
            if (i_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // Control characters must be escaped inside a JSON string; a raw newline refuses the
            // document.
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (!escape(out)) return false;
                continue;
            }
            const auto length = utf8_sequence(s_.substr(i_));
            if (length == 0) return false;
            out.append(s_.data() + i_, length);
            i_ += length;
        }
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

// The number of leading bytes that a JSON string holds unchanged: ASCII from 0x20 up, except the
// quote and the backslash. 0x7F counts as plain.
std::size_t plain_run(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    // Non-zero exactly when some byte of `x` is zero: subtracting 1 from it borrows into its high
    // bit, and `~x` drops bytes that had that bit already. A borrow can also mark a neighbouring
    // byte, so the result tells whether, not where.
    const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        // Copied because the text may start at any address, where reading it as a 64-bit word
        // would not be allowed.
        std::memcpy(&word, s.data() + i, 8);
        // Four tests on eight bytes at once: not ASCII, below 0x20, a quote, a backslash. For a
        // newline, 0x0A - 0x20 wraps to 0xEA, whose high bit stays set; for "A", 0x41 - 0x20 is
        // 0x21 and does not.
        const std::uint64_t special = (word & kHigh) | ((word - kOnes * 0x20) & ~word & kHigh) |
                                      has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'));
        if (special) break;
    }
    // Finds the exact byte within the word that stopped the loop above, and covers a tail shorter
    // than eight bytes.
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    return i;
}

namespace {

// Appends the escape of the byte or UTF-8 sequence at text[i], which plain_run
// stopped at; gives the index after it.
std::size_t append_escaped(std::string& out, std::string_view text, std::size_t i) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
        const auto length = utf8_sequence(text.substr(i));
        if (length == 0) {
            out.append(kReplacement);
            // Only one byte is skipped, so each byte of a bad sequence gets its own replacement:
            // ED A0 80 becomes three U+FFFD. Moving on by at least one is also what ends the
            // callers' loops.
            return i + 1;
        }
        out.append(text.data() + i, length);
        return i + length;
    }
    switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
    }
    return i + 1;
}

// The JSON string's text of `text` without its quotes.
void append_json_string_body(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto run = i;
        i += plain_run(text.substr(i));
        out.append(text.data() + run, i - run);
        if (i < text.size()) i = append_escaped(out, text, i);
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Room for text without escapes; each escape adds to it.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    append_json_string_body(out, text);
    out.push_back('"');
}

// Writes `text` as a JSON string literal that itself sits inside another JSON string, whose outer
// quotes are the caller's. Returns the length of the inner literal as it reads once the outer
// string is decoded. For a"b the inner literal is "a\"b", so 6 is returned, while 10 bytes are
// appended.
std::size_t append_json_string_in_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 4);
    out.append("\\\"");
    std::size_t literal = 2;
    std::string escape;  // one escape of the inner literal, short enough to stay in place
    std::size_t i = 0;
    while (i < text.size()) {
        const auto run = i;
        i += plain_run(text.substr(i));
        // Plain bytes read the same at both levels.
        out.append(text.data() + run, i - run);
        literal += i - run;
        if (i == text.size()) break;
        escape.clear();
        // Escaped twice: first for the inner literal, whose size is counted, then that escape
        // again for the outer string. A quote becomes \" and then \\\". Valid UTF-8 passes through
        // both steps unchanged.
        i = append_escaped(escape, text, i);
        literal += escape.size();
        append_json_string_body(out, escape);
    }
    out.append("\\\"");
    return literal;
}

// Appends compact JSON, recursing into containers, so strings and keys at every level take this
// file's own escaping.
void append_json(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, it.key());
                out.push_back(':');
                append_json(out, it.value());
            }
            out.push_back('}');
            return;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                append_json(out, element);
            }
            out.push_back(']');
            return;
        }
        // Numbers, booleans and null need no escaping and go through the library's dump, which
        // writes a NaN or an infinity as null.
        default: out.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

json parse_json_message(std::string_view text) {
    json out;
    Parser parser(text);
    // The half-built value is dropped. `is_discarded()` tells this result apart from the valid
    // message "null", which gives an ordinary null.
    if (!parser.document(out)) return json(json::value_t::discarded);
    return out;
}

}  // namespace orvane::webview::chromium
