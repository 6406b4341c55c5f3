/*
 * Reads JSON text on demand: the caller asks for the type it expects, and the reader moves pos_
 * over text_ and returns a value or an error. Objects are walked with begin_object(), then
 * next_key(), colon() and a value in turn; arrays with begin_array(), then next_element() and a
 * value, until the closing bracket is reported. These calls share pos_ and depth_, so their order
 * matters, and a failed call does not put them back. A parsed tree is dumped to text and read the
 * same way, but its errors carry no position. After the last value, end() refuses leftover text.
 */
#include "orvane/base/json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_text.h"
#include "orvane/base/text.h"

namespace orvane::json {

namespace {

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for other characters instead of an error, so hex4() can consume all four before it
// reports.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A number as read: an integer that fits, or a float.
struct Number {
    // Says which of u, i and f holds the value; the others stay zero. number() uses I64 for
    // negative integers only: 5 comes out as U64 and -5 as I64.
    enum class Kind { U64, I64, F64 } kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    std::string describe() const {
        switch (kind) {
            case Kind::U64: return fmt::format("integer `{}`", u);
            case Kind::I64: return fmt::format("integer `{}`", i);
            case Kind::F64: return fmt::format("floating point `{}`", format_float(f));
        }
        return {};
    }
};

// Holds nothing but a reference, so a temporary made for one call moves the reader itself: pos()
// and depth() hand out the reader's own members.
struct ReaderAccess {
    Reader& r;

    std::string_view text() const { return r.text_; }
    std::size_t& pos() { return r.pos_; }
    std::size_t& depth() { return r.depth_; }

    // Reads a literal's remaining letters after its first byte was consumed.
    Status ident(std::string_view rest) {
        // The wrong byte is consumed before the error, so the column counts it: `nulx` at the
        // start of a text fails at column 4. What follows the literal is left to the next read, so
        // `nullx` passes here.
        for (char expected : rest) {
            if (r.at_end()) return std::unexpected(r.error("EOF while parsing a value"));
            const char c = r.peek_byte();
            r.bump();
            if (c != expected) return std::unexpected(r.error("expected ident"));
        }
        return {};
    }

    // Reads a string after its opening quote, checking UTF-8 and surrogates.
    Result<std::string> string() {
        std::string out;
        if (auto s = scan_string(&out); !s) return std::unexpected(s.error());
        return out;
    }

    // Moves past a string after its opening quote, building nothing: a skipped
    // value only needs the escapes and control bytes right.
    Status skip_string() { return scan_string(nullptr); }

    // Reads into `out` with string()'s checks, or skips with skip_string()'s.
    Status scan_string(std::string* out) {
        const auto t = text();
        for (;;) {
            if (r.at_end()) return std::unexpected(r.error("EOF while parsing a string"));
            const char c = t[pos()];
            if (c == '"') {
                r.bump();
                // Checked once over the finished string, so the error position is behind the
                // closing quote and not at the bad byte. A skipped string does not get this check.
                if (out && !base::is_valid_utf8(*out))
                    return std::unexpected(r.error("invalid unicode code point"));
                return {};
            }
            // Without the cast, bytes of 0x80 and above could be negative and would be taken for
            // control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                r.bump();
                return std::unexpected(r.error("control character (\\u0000-\\u001F) found while parsing a string"));
            }
            if (c != '\\') {
                // A run of plain bytes goes in at once: large strings (uploads, page answers) are common.
                const std::size_t end = base::json_plain_run_end(t, pos() + 1);
                // The byte at pos() has passed the tests above, so the search for the end of the
                // run starts one byte after it.
                if (out) out->append(t.substr(pos(), end - pos()));
                pos() = end;
                continue;
            }
            r.bump();
            if (r.at_end()) return std::unexpected(r.error("EOF while parsing a string"));
            const char e = t[pos()];
            r.bump();
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    auto n = hex4();
                    if (!n) return std::unexpected(n.error());
                    std::uint32_t cp = *n;
                    if (!out) continue;
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return std::unexpected(r.error("lone leading surrogate in hex escape"));
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A high surrogate means nothing alone; the escape with its low half must
                        // follow at once.
                        for (char want : {'\\', 'u'}) {
                            if (r.at_end()) return std::unexpected(r.error("EOF while parsing a string"));
                            const char got = t[pos()];
                            r.bump();
                            if (got != want) return std::unexpected(r.error("unexpected end of hex escape"));
                        }
                        auto low = hex4();
                        if (!low) return std::unexpected(low.error());
                        if (*low < 0xDC00 || *low > 0xDFFF)
                            return std::unexpected(r.error("lone leading surrogate in hex escape"));
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    base::append_utf8(*out, cp);
                    continue;
                }
                default:
                    return std::unexpected(r.error("invalid escape"));
            }
            if (out) *out += plain;
        }
    }

    Result<std::uint32_t> hex4() {
        const auto t = text();
        if (t.size() - pos() < 4) {
            // Moves to the end, so the error points there and not at the start of the short
            // escape.
            pos() = t.size();
            return std::unexpected(r.error("EOF while parsing a string"));
        }
        std::uint32_t n = 0;
        bool bad = false;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(t[pos()]);
            r.bump();
            if (h < 0) bad = true;
            // A bad digit counts as 0 just to keep the shift going; the result is thrown away
            // below, once all four characters are consumed and the column lies behind the escape.
            n = (n << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        if (bad) return std::unexpected(r.error("invalid escape"));
        return n;
    }

    // Reads a number whose first byte is next. `check_range` is off for skipped values.
    Result<Number> number(bool check_range) {
        const auto t = text();
        const std::size_t start = pos();
        bool negative = false;
        if (r.peek_byte() == '-') {
            negative = true;
            r.bump();
        }
        if (r.at_end()) return std::unexpected(r.error("invalid number"));
        const char first = t[pos()];
        r.bump();
        bool is_integer = true;
        // A leading zero must stand alone: `01` is refused, while `0.5` and `0e1` go on below. The
        // second digit is still unread, hence peek_error().
        if (first == '0') {
            if (is_digit(r.peek_byte()) && !r.at_end()) return std::unexpected(r.peek_error("invalid number"));
        } else if (is_digit(first)) {
            while (!r.at_end() && is_digit(r.peek_byte())) r.bump();
        } else {
            return std::unexpected(r.error("invalid number"));
        }
        if (!r.at_end() && r.peek_byte() == '.') {
            is_integer = false;
            r.bump();
            // A point needs a digit after it, so `1.` is refused. At the end of the text a full
            // read calls that an early end, a skip calls it an invalid number.
            bool any = false;
            while (!r.at_end() && is_digit(r.peek_byte())) {
                r.bump();
                any = true;
            }
            if (!any) {
                if (r.at_end() && check_range) return std::unexpected(r.peek_error("EOF while parsing a value"));
                return std::unexpected(r.peek_error("invalid number"));
            }
        }
        if (!r.at_end() && (r.peek_byte() == 'e' || r.peek_byte() == 'E')) {
            is_integer = false;
            r.bump();
            if (!r.at_end() && (r.peek_byte() == '+' || r.peek_byte() == '-')) r.bump();
            if (r.at_end()) return std::unexpected(r.error("invalid number"));
            const char d = r.peek_byte();
            r.bump();
            if (!is_digit(d)) return std::unexpected(r.error("invalid number"));
            while (!r.at_end() && is_digit(r.peek_byte())) r.bump();
        }
        // A skipped number needs its syntax only.
        if (!check_range) return Number{};
        // Copied because strtoull() and strtod() need a terminating NUL, which a view into the
        // text does not have.
        const std::string lexeme(t.substr(start, pos() - start));
        Number n;
        if (is_integer) {
            // Integers that fit stay integers; -0 and larger magnitudes become floats.
            const std::string digits = negative ? lexeme.substr(1) : lexeme;
            // strtoull() reports overflow through errno and leaves it alone on success, so an old
            // ERANGE must be cleared first. The sign is already cut off, since strtoull() would
            // accept it and wrap the value around.
            errno = 0;
            char* endp = nullptr;
            const unsigned long long mag = std::strtoull(digits.c_str(), &endp, 10);
            if (errno != ERANGE) {
                if (!negative) {
                    n.kind = Number::Kind::U64;
                    n.u = mag;
                    return n;
                }
                // The limit is 2^63, one more than the largest positive value, because INT64_MIN
                // has that magnitude. Zero is left out so that `-0` becomes a float and keeps its
                // sign.
                if (mag != 0 && mag <= 9223372036854775808ULL) {
                    n.kind = Number::Kind::I64;
                    // 2^63 gets its own case: negating it as a signed value would overflow.
                    n.i = mag == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(mag);
                    return n;
                }
            }
        }
        // Reached by fractions, exponents, `-0` and integers that do not fit:
        // 18446744073709551616, one above the largest U64, becomes a float here.
        n.kind = Number::Kind::F64;
        n.f = std::strtod(lexeme.c_str(), nullptr);
        // `1e400` comes back as infinity, which JSON cannot express, so it is refused.
        if (check_range && std::isinf(n.f)) return std::unexpected(r.error("number out of range"));
        return n;
    }

    // The description of the scalar that comes next ("string \"x\"", "integer `5`"),
    // read in full. Arrays and objects are described without being consumed.
    Result<std::string> describe_next() {
        switch (r.peek()) {
            case Token::End: return std::unexpected(r.peek_error("EOF while parsing a value"));
            case Token::Array: return std::string("sequence");
            case Token::Object: return std::string("map");
            case Token::Null: {
                r.bump();
                if (auto s = ident("ull"); !s) return std::unexpected(s.error());
                return std::string("null");
            }
            case Token::Bool: {
                const bool v = r.peek_byte() == 't';
                r.bump();
                if (auto s = ident(v ? "rue" : "alse"); !s) return std::unexpected(s.error());
                return std::string(v ? "boolean `true`" : "boolean `false`");
            }
            case Token::Number: {
                auto n = number(true);
                if (!n) return std::unexpected(n.error());
                return n->describe();
            }
            case Token::String: {
                r.bump();
                auto s = string();
                if (!s) return std::unexpected(s.error());
                return "string " + debug_quote(*s);
            }
            case Token::Other: break;
        }
        return std::unexpected(r.peek_error("expected value"));
    }

    Status enter(char bracket) {
        (void)bracket;
        // Allows at most kMaxDepth - 1 open containers and fails before the bracket is consumed.
        // The level added here is taken off again by whoever consumes the closing bracket:
        // next_key(), next_element() or read_enum(). The caller must have peeked, so that pos_ is
        // on the bracket.
        if (depth() + 1 >= Reader::kMaxDepth) return std::unexpected(r.peek_error("recursion limit exceeded"));
        ++depth();
        r.bump();
        return {};
    }
};

std::string JsonError::to_string() const {
    if (!positioned) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

Reader::Reader(std::string_view text, Mode mode) : text_(text), mode_(mode) {}

// text_ is a view of owned_, and members are initialized in the order the class declares them, so
// owned_ must be declared before text_.
Reader::Reader(TreeValue, const nlohmann::json& value) : owned_(value.dump()), text_(owned_), mode_(Mode::Tree) {}

// Strings of a parsed tree are UTF-8 already; `replace` keeps dump() from throwing.
Reader::Reader(TreeValue, const nlohmann::ordered_json& value)
    : owned_(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
      text_(owned_),
      mode_(Mode::Tree) {}

void Reader::skip_whitespace() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Judges by the first byte alone: `nope` counts as Null and a bare `-` as Number, and the read
// that follows finds the fault. It consumes white space but not the token, so callers may use
// text_[pos_] as the token's first byte straight away, unless the result is End.
Token Reader::peek() {
    skip_whitespace();
    if (at_end()) return Token::End;
    switch (text_[pos_]) {
        case 'n': return Token::Null;
        case 't':
        case 'f': return Token::Bool;
        case '"': return Token::String;
        case '[': return Token::Array;
        case '{': return Token::Object;
        case '-': return Token::Number;
        default: return is_digit(text_[pos_]) ? Token::Number : Token::Other;
    }
}

JsonError Reader::error_at_index(std::string message, std::size_t index) const {
    if (mode_ == Mode::Tree) return JsonError{std::move(message), 0, 0, false};
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return JsonError{std::move(message), line, index - line_start, true};
}

// The column counts the bytes consumed so far, so this suits a fault in the byte just read.
JsonError Reader::error(std::string message) const { return error_at_index(std::move(message), pos_); }

// Suits a fault in the next, still unread byte, which the column then includes. At the end of the
// text there is none, so the index is held at the text's size.
JsonError Reader::peek_error(std::string message) const {
    return error_at_index(std::move(message), std::min(text_.size(), pos_ + 1));
}

// Gives a position to an error that was made without one; an error that has one keeps it. The
// closing bracket is taken first if it comes next, so the position lies behind the container.
JsonError Reader::fix_position(JsonError e, char closer) {
    if (e.positioned || mode_ == Mode::Tree) return e;
    skip_whitespace();
    if (!at_end() && text_[pos_] == closer) ++pos_;
    auto placed = error(std::move(e.message));
    return placed;
}

// On false only white space is gone, so the caller can go on with another read. Once an `n` is
// seen the answer is settled: a misspelt null is an error, not false.
Result<bool> Reader::try_null() {
    if (peek() != Token::Null) return false;
    ++pos_;
    if (auto s = ReaderAccess{*this}.ident("ull"); !s) return std::unexpected(s.error());
    return true;
}

// A scalar is consumed for its description, so the position lies behind it, while an array or
// object is left unread. If the scalar is malformed, its own error is returned instead: `tru`
// where a string is expected reports the early end.
JsonError Reader::invalid_type(std::string_view expected) {
    ReaderAccess a{*this};
    auto found = a.describe_next();
    if (!found) return found.error();
    return error(fmt::format("invalid type: {}, expected {}", *found, expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
    if (peek() != Token::String) return std::unexpected(invalid_type(expected));
    ++pos_;
    return ReaderAccess{*this}.string();
}

Result<bool> Reader::read_bool(std::string_view expected) {
    if (peek() != Token::Bool) return std::unexpected(invalid_type(expected));
    const bool v = text_[pos_] == 't';
    ++pos_;
    if (auto s = ReaderAccess{*this}.ident(v ? "rue" : "alse"); !s) return std::unexpected(s.error());
    return v;
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    if (peek() != Token::Number) return std::unexpected(invalid_type(expected));
    auto n = ReaderAccess{*this}.number(true);
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::U64:
            if (n->u <= max) return n->u;
            // An integer above max and a negative one have the right type but a wrong value. With
            // max 255, both 256 and -1 give "invalid value", while 5.0 is a float and gives
            // "invalid type".
            [[fallthrough]];
        case Number::Kind::I64:
            return std::unexpected(error(fmt::format("invalid value: {}, expected {}", n->describe(), expected)));
        case Number::Kind::F64: break;
    }
    return std::unexpected(error(fmt::format("invalid type: {}, expected {}", n->describe(), expected)));
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
    if (peek() != Token::Number) return std::unexpected(invalid_type(expected));
    auto n = ReaderAccess{*this}.number(true);
    if (!n) return std::unexpected(n.error());
    if (n->kind == Number::Kind::F64)
        return std::unexpected(error(fmt::format("invalid type: {}, expected {}", n->describe(), expected)));
    // The test against INT64_MAX must come before the casts: 2^63 would turn negative and could
    // pass the check against max.
    if (n->kind == Number::Kind::U64 && n->u <= static_cast<std::uint64_t>(INT64_MAX) &&
        static_cast<std::int64_t>(n->u) <= max && static_cast<std::int64_t>(n->u) >= min)
        return static_cast<std::int64_t>(n->u);
    if (n->kind == Number::Kind::I64 && n->i >= min && n->i <= max) return n->i;
    return std::unexpected(error(fmt::format("invalid value: {}, expected {}", n->describe(), expected)));
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
Result<double> Reader::read_float(std::string_view expected) {
    if (peek() != Token::Number) return std::unexpected(invalid_type(expected));
    auto n = ReaderAccess{*this}.number(true);
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::U64: return static_cast<double>(n->u);
        case Number::Kind::I64: return static_cast<double>(n->i);
        case Number::Kind::F64: return n->f;
    }
    return n->f;
}

Status Reader::read_unit() {
    if (peek() != Token::Null) return std::unexpected(invalid_type("unit"));
    ++pos_;
    return ReaderAccess{*this}.ident("ull");
}

Status Reader::begin_object(std::string_view expected) {
    if (peek() != Token::Object) return std::unexpected(invalid_type(expected));
    return ReaderAccess{*this}.enter('{');
}

Status Reader::begin_array(std::string_view expected) {
    if (peek() != Token::Array) return std::unexpected(invalid_type(expected));
    return ReaderAccess{*this}.enter('[');
}

namespace {
// Whether the container at the top of the reader has had an element yet is known
// from the byte before the white space: the opening bracket means none.
bool after_open(std::string_view text, std::size_t pos, char open) {
    // A finished value cannot be mistaken for the opening bracket: it ends in a quote, a digit, a
    // letter or a closing bracket. Even the string `"{"` ends in its quote.
    while (pos > 0) {
        const char c = text[pos - 1];
        if (!is_ws(c)) return c == open;
        --pos;
    }
    return false;
}
}  // namespace

// Returns the next key, or an empty optional once the closing brace is consumed. Call it straight
// after begin_object() or after a complete member value, as the byte before pos_ decides whether a
// comma is due. After a key the caller must call colon() and then read or skip the value.
Result<std::optional<std::string>> Reader::next_key() {
    const bool first = after_open(text_, pos_, '{');
    skip_whitespace();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        // Takes back the level that enter() added.
        --depth_;
        return std::optional<std::string>{};
    }
    if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        ++pos_;
        skip_whitespace();
        if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
        c = text_[pos_];
        // In `{"a":1,}` the second call consumes the comma and then finds the brace, which is
        // refused here instead of ending the object.
        if (c == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (c != '"') return std::unexpected(peek_error("key must be a string"));
    ++pos_;
    auto key = ReaderAccess{*this}.string();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
}

Status Reader::colon() {
    skip_whitespace();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
    if (text_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
    ++pos_;
    return {};
}

// True means that a value comes next and is still unread; false means that the closing bracket was
// consumed and the level given back. The caller must read or skip one whole value between two
// calls.
Result<bool> Reader::next_element() {
    const bool first = after_open(text_, pos_, '[');
    skip_whitespace();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing a list"));
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    // For the first element no comma is looked for, so `[,1]` returns true here and the read of
    // the value refuses the comma.
    if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++pos_;
        skip_whitespace();
        if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
        if (text_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return true;
}

// Reads one of `words` and returns its index. Two forms are accepted: the plain string `"a"` and
// an object with that word as its one key and null as its value, `{"a":null}`.
Result<std::size_t> Reader::read_enum(std::span<const std::string_view> words) {
    auto unknown = [&](const std::string& w) {
        // Handled here because expected_list() would give a bare "one of " for an empty list.
        if (words.empty()) return fmt::format("unknown variant `{}`, there are no variants", w);
        return fmt::format("unknown variant `{}`, expected {}", w, expected_list(words));
    };
    auto find = [&](const std::string& w) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i] == w) return i;
        return std::nullopt;
    };
    const Token t = peek();
    if (t == Token::End) return std::unexpected(peek_error("EOF while parsing a value"));
    if (t == Token::String) {
        ++pos_;
        auto w = ReaderAccess{*this}.string();
        if (!w) return std::unexpected(w.error());
        if (auto i = find(*w)) return *i;
        return std::unexpected(error(unknown(*w)));
    }
    // Text mode reports plain syntax, while Tree mode names the type that was found.
    if (t != Token::Object) {
        if (mode_ == Mode::Tree) return std::unexpected(invalid_type("string or map"));
        return std::unexpected(peek_error("expected value"));
    }
    if (mode_ == Mode::Tree) {
        // A parsed tree knows its key count up front.
        const auto saved_pos = pos_;
        const auto saved_depth = depth_;
        // A trial run that counts the keys and then puts position and depth back. The level is
        // raised by hand because next_key() lowers it at the closing brace.
        ++pos_;
        ++depth_;
        std::size_t keys = 0;
        for (;;) {
            auto key = next_key();
            if (!key || !*key) break;
            ++keys;
            if (!colon() || !skip_value()) break;
        }
        pos_ = saved_pos;
        depth_ = saved_depth;
        // Comes before any look at the word, so in Tree mode `{}` or two keys give this error even
        // if a key is unknown.
        if (keys != 1) return std::unexpected(error("invalid value: map, expected map with a single key"));
    }
    if (auto s = ReaderAccess{*this}.enter('{'); !s) return std::unexpected(s.error());
    skip_whitespace();
    if (at_end()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (text_[pos_] == '}') return std::unexpected(peek_error("expected value"));
    if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
    ++pos_;
    auto w = ReaderAccess{*this}.string();
    if (!w) return std::unexpected(w.error());
    auto idx = find(*w);
    if (!idx) return std::unexpected(error(unknown(*w)));
    if (auto s = colon(); !s) return std::unexpected(s.error());
    // The word carries no data here, so any value but null is an error.
    if (auto s = read_unit(); !s) return std::unexpected(s.error());
    skip_whitespace();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    // A second member is refused here in text mode, since after null nothing but the closing brace
    // may follow.
    if (text_[pos_] != '}') return std::unexpected(error("expected value"));
    ++pos_;
    // next_key() is not used in this branch, so the level from enter() is given back by hand.
    --depth_;
    return *idx;
}

namespace {

// Shared by read_any and read_any_ordered: J decides whether members keep their order.
template <class J>
Result<J> read_any_as(Reader& r, ReaderAccess a) {
    // Calls itself for nested values; the depth limit in enter() also bounds the call stack. The
    // first error ends the whole read, and what was built so far is dropped.
    switch (r.peek()) {
        case Token::End: return std::unexpected(r.peek_error("EOF while parsing a value"));
        case Token::Null:
            r.bump();
            if (auto s = a.ident("ull"); !s) return std::unexpected(s.error());
            return J(nullptr);
        case Token::Bool: {
            auto b = r.read_bool();
            if (!b) return std::unexpected(b.error());
            return J(*b);
        }
        case Token::Number: {
            // Keeps the kind found in the text: 5 is stored unsigned, -5 signed and 5.0 as a
            // float.
            auto n = a.number(true);
            if (!n) return std::unexpected(n.error());
            switch (n->kind) {
                case Number::Kind::U64: return J(n->u);
                case Number::Kind::I64: return J(n->i);
                case Number::Kind::F64: return J(n->f);
            }
            return J();
        }
        case Token::String: {
            r.bump();
            auto s = a.string();
            if (!s) return std::unexpected(s.error());
            return J(std::move(*s));
        }
        case Token::Array: {
            if (auto s = a.enter('['); !s) return std::unexpected(s.error());
            auto out = J::array();
            for (;;) {
                auto more = r.next_element();
                if (!more) return std::unexpected(more.error());
                if (!*more) return out;
                auto v = read_any_as<J>(r, a);
                if (!v) return std::unexpected(v.error());
                out.push_back(std::move(*v));
            }
        }
        case Token::Object: {
            if (auto s = a.enter('{'); !s) return std::unexpected(s.error());
            auto out = J::object();
            for (;;) {
                auto key = r.next_key();
                if (!key) return std::unexpected(key.error());
                if (!*key) return out;
                if (auto s = r.colon(); !s) return std::unexpected(s.error());
                auto v = read_any_as<J>(r, a);
                if (!v) return std::unexpected(v.error());
                // A repeated key overwrites the earlier value: `{"a":1,"a":2}` gives 2. In the
                // ordered form the key keeps its first place.
                out[**key] = std::move(*v);
            }
        }
        case Token::Other: break;
    }
    return std::unexpected(r.peek_error("expected value"));
}

}  // namespace

Result<nlohmann::json> Reader::read_any() { return read_any_as<nlohmann::json>(*this, ReaderAccess{*this}); }

Result<nlohmann::ordered_json> Reader::read_any_ordered() {
    return read_any_as<nlohmann::ordered_json>(*this, ReaderAccess{*this});
}

// Leaves out the depth limit, the UTF-8 and surrogate checks and the number range; the syntax must
// still be right.
Status Reader::skip_value() { return skip_over(false); }

// Returns the value exactly as written, without white space around it. The view points into the
// reader's text, so it must not outlive that; in Tree mode the text is the reader's own copy.
// Unlike skip_value() it applies the depth limit.
Result<std::string_view> Reader::read_raw() {
    skip_whitespace();
    const std::size_t start = pos_;
    if (auto s = skip_over(true); !s) return std::unexpected(s.error());
    return text_.substr(start, pos_ - start);
}

Status Reader::skip_over(bool depth_checked) {
    // Iterative; depth is counted only when asked, against the levels already open.
    ReaderAccess a{*this};
    // Holds the opening brackets of containers entered here. Nesting thus costs heap memory and no
    // call stack, and depth_ stays untouched, since a successful skip closes whatever it opened.
    std::vector<char> stack;
    for (;;) {
        // One value.
        switch (peek()) {
            case Token::End: return std::unexpected(peek_error("EOF while parsing a value"));
            case Token::Null:
                ++pos_;
                if (auto s = a.ident("ull"); !s) return s;
                break;
            case Token::Bool: {
                const bool v = text_[pos_] == 't';
                ++pos_;
                if (auto s = a.ident(v ? "rue" : "alse"); !s) return s;
                break;
            }
            case Token::Number:
                if (auto n = a.number(false); !n) return std::unexpected(n.error());
                break;
            case Token::String:
                ++pos_;
                if (auto s = a.skip_string(); !s) return s;
                break;
            case Token::Array:
            case Token::Object: {
                const char open = text_[pos_];
                // The same limit as in enter(): levels already open, plus those on the stack, plus
                // this one.
                if (depth_checked && depth_ + stack.size() + 1 >= kMaxDepth)
                    return std::unexpected(peek_error("recursion limit exceeded"));
                ++pos_;
                skip_whitespace();
                const char close = open == '[' ? ']' : '}';
                // An empty container is a complete value and is not put on the stack, so the code
                // below can take a first key or element for granted.
                if (!at_end() && text_[pos_] == close) {
                    ++pos_;
                    break;
                }
                stack.push_back(open);
                // The first key and its colon are consumed here, so the outer loop meets a value
                // at its top for objects as well as arrays.
                if (open == '{') {
                    if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
                    if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
                    ++pos_;
                    if (auto s = a.skip_string(); !s) return s;
                    if (auto s = colon(); !s) return s;
                }
                continue;
            }
            case Token::Other: return std::unexpected(peek_error("expected value"));
        }
        // After a value: close containers or move to the next element.
        for (;;) {
            // Tested before white space is skipped, so pos_ stops right behind the value;
            // read_raw() relies on this for its end.
            if (stack.empty()) return {};
            const char open = stack.back();
            const char close = open == '[' ? ']' : '}';
            skip_whitespace();
            if (at_end())
                return std::unexpected(peek_error(open == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
            const char c = text_[pos_];
            if (c == close) {
                ++pos_;
                stack.pop_back();
                // A closed container is itself a finished value, so the loop looks at its parent
                // next. In `[1,[2]]` the two brackets after 2 are taken by two rounds, and then
                // the stack is empty.
                continue;
            }
            if (c != ',') return std::unexpected(peek_error(open == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            // After the comma another member must follow. `{"a":1,}` fails below for want of a
            // key, and `[1,]` fails in the outer loop, where `]` is no value.
            ++pos_;
            if (open == '{') {
                skip_whitespace();
                if (at_end()) return std::unexpected(peek_error("EOF while parsing an object"));
                if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
                ++pos_;
                if (auto s = a.skip_string(); !s) return s;
                if (auto s = colon(); !s) return s;
            }
            break;
        }
    }
}

// The reads stop behind their value, so without this call the `2` in `1 2` would go unnoticed.
Status Reader::end() {
    skip_whitespace();
    if (!at_end()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

// Three names give "one of `a`, `b`, `c`"; one or two names get a shorter form.
std::string expected_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace orvane::json
