#pragma once
// Strict, position-keeping JSON reader under every record read from a file.
//
// The reader walks the text once, byte by byte, and reports the first error only.
// Positions follow one rule: line counts from 1 and only LF starts a line; the
// column counts the bytes of the line up to and including the reported byte, so an
// error right after a LF (or on empty input) has column 0.
//
// Two modes:
//  - Mode::Text: a document read from bytes; errors end " at line L column C".
//  - Mode::Tree: a value that was already parsed (request parameters); errors carry
//    no position, surplus array elements and malformed enum objects get the
//    tree texts (see json_record.h).
//
// Limits: 128 nesting levels for every value that is read; values skipped under
// unknown keys are only syntax-checked. Not thread-safe; one reader per document.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::json {

struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    bool positioned = false;

    // The message, then " at line L column C" when positioned.
    std::string to_string() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using Result = std::expected<T, JsonError>;
using Status = std::expected<void, JsonError>;

enum class Mode { Text, Tree };

// What the next value starts with.
enum class Token { Null, Bool, Number, String, Array, Object, End, Other };

class Reader {
public:
    static constexpr std::size_t kMaxDepth = 128;  // 127 levels pass, the 128th is refused

    explicit Reader(std::string_view text, Mode mode = Mode::Text);
    // Tree mode over an already parsed value: Reader(tree_value, json).
    struct TreeValue {};
    static constexpr TreeValue tree_value{};
    Reader(TreeValue, const nlohmann::json& value);
    // The same over a tree that keeps member order (control parameters).
    Reader(TreeValue, const nlohmann::ordered_json& value);

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Mode mode() const { return mode_; }

    // Skips white space and tells what the next value starts with.
    Token peek();

    // Consumes a literal null when one is next. Errors only for a broken literal.
    Result<bool> try_null();

    // Scalars. `expected` is the {exp} of the invalid-type text.
    Result<std::string> read_string(std::string_view expected = "a string");
    Result<bool> read_bool(std::string_view expected = "a boolean");
    // An integer from 0 to `max`; a negative or larger integer is the invalid-value
    // error, a float the invalid-type error. `expected` is "u64", "u32", "u8", ...
    Result<std::uint64_t> read_unsigned(std::uint64_t max = UINT64_MAX, std::string_view expected = "u64");
    Result<std::int64_t> read_signed(std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX,
                                     std::string_view expected = "i64");
    Result<double> read_float(std::string_view expected = "f64");
    // null only ("unit").
    Status read_unit();
    // Any value, kept as read (objects: last of repeated keys wins). Depth-checked.
    Result<nlohmann::json> read_any();
    // The same, with object members in the order read (repeated keys: the last
    // value wins, in the first one's place).
    Result<nlohmann::ordered_json> read_any_ordered();
    // Reads over a value: syntax-checked, neither depth- nor range-checked.
    Status skip_value();
    // Reads over a value and gives its exact text (spacing kept, leading white
    // space left out). Syntax- and depth-checked, not range-checked; the view
    // points into the reader's text.
    Result<std::string_view> read_raw();

    // Objects. begin_object expects '{' next, else the invalid-type error with
    // `expected`. next_key gives the next key or none at the closing '}' (consumed);
    // after a key, colon() reads the ':' before the value is read.
    Status begin_object(std::string_view expected);
    Result<std::optional<std::string>> next_key();
    Status colon();
    // Arrays. next_element is true when an element follows, false at the ']'.
    Status begin_array(std::string_view expected);
    Result<bool> next_element();

    // An enumeration word, as a string or as a one-key object whose value is null.
    // Gives the index of the word in `words`.
    Result<std::size_t> read_enum(std::span<const std::string_view> words);

    // The invalid-type error for the value that comes next, naming what was found.
    // Scalars are read to describe them (a syntax error in them is returned instead);
    // an array or object is not consumed.
    JsonError invalid_type(std::string_view expected);

    // Only white space may remain; else "trailing characters".
    Status end();

    // Errors at the last consumed byte, and at the next byte.
    JsonError error(std::string message) const;
    JsonError peek_error(std::string message) const;
    // Gives an unpositioned error (a record's own field errors, or those of a tagged
    // union read after it was buffered) the position the record reports: after the
    // white space that follows, and after the record's closing `closer` when that
    // comes next. Positioned errors, and every error in tree mode, stay as they are.
    JsonError fix_position(JsonError e, char closer = '}');
    // An error without position, for the record helpers to place with fix_position.
    static JsonError custom(std::string message) { return JsonError{std::move(message), 0, 0, false}; }

    // Details used by the record helpers.
    JsonError error_at_index(std::string message, std::size_t index) const;
    std::size_t index() const { return pos_; }
    void skip_whitespace();
    char peek_byte() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }
    void bump() { ++pos_; }

private:
    friend struct ReaderAccess;
    Status skip_over(bool depth_checked);
    std::string owned_;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    Mode mode_;
};

// Parses a whole document: `read` reads the value, then only white space may follow.
template <class F>
auto parse_document(std::string_view text, F&& read) -> decltype(read(std::declval<Reader&>())) {
    Reader r(text);
    auto v = read(r);
    if (!v) return v;
    if (auto e = r.end(); !e) return std::unexpected(e.error());
    return v;
}

// Lists accepted names the way the error texts do: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);

}  // namespace orvane::json
