/*
 * Holds the strict JSON reader to exact error texts and positions, and the text helpers to exact
 * renderings. The reference table goes through run, which reads one value as the chosen target and
 * then requires the end of the input. Cfg is a record that tolerates unknown keys and R3 one that
 * refuses them. The same read_cfg also works on an already parsed tree, where errors carry no
 * position and some are worded differently.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/json_text.h"

using namespace orvane::json;

namespace {

// read_enum returns the position in this array, so "dev" is 0 and "prod" is 1. The order also
// shows in the error text that lists the variants.
constexpr std::string_view kEnvWords[] = {"dev", "prod"};

// productName (text), count (u64), flag (bool, default), opt (optional text),
// list (text list, default), env (optional enum dev/prod).
struct Cfg {
    std::string product_name;
    std::uint64_t count = 0;
    bool flag = false;
    std::optional<std::string> opt;
    std::vector<std::string> list;
    std::optional<std::size_t> env;
};

// Hands each field's value to the matching reader call and passes the first error on unchanged.
// Fields that do not appear in the input keep the defaults set in Cfg.
Status read_cfg(Reader& r, Cfg& c) {
    // The order counts twice: it gives the index used in the switch, and it is the element order
    // when the record is written as an array. So ["a",1] fills productName and count, and the
    // optional rest may be left out, while ["a"] fails because count is required.
    static constexpr Field kFields[] = {{"productName", true}, {"count", true}, {"flag"},
                                        {"opt"},               {"list"},        {"env"}};
    // Without a third argument unknown keys are skipped. The name is what messages print as
    // "struct Cfg".
    static constexpr RecordSpec kSpec{"Cfg", kFields};
    return read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: {
                auto v = r.read_string();
                if (!v) return std::unexpected(v.error());
                c.product_name = *v;
                return {};
            }
            case 1: {
                auto v = r.read_unsigned();
                if (!v) return std::unexpected(v.error());
                c.count = *v;
                return {};
            }
            case 2: {
                auto v = r.read_bool();
                if (!v) return std::unexpected(v.error());
                c.flag = *v;
                return {};
            }
            case 3: {
                // null has to be tried first, because read_string refuses it as a wrong type. When
                // try_null yields true the null is consumed and opt stays empty, just as if the
                // key were absent.
                auto n = r.try_null();
                if (!n) return std::unexpected(n.error());
                if (*n) return {};
                auto v = r.read_string();
                if (!v) return std::unexpected(v.error());
                c.opt = *v;
                return {};
            }
            case 4:
                return read_list(r, [&]() -> Status {
                    auto v = r.read_string();
                    if (!v) return std::unexpected(v.error());
                    c.list.push_back(*v);
                    return {};
                });
            default: {
                auto n = r.try_null();
                if (!n) return std::unexpected(n.error());
                if (*n) return {};
                // Takes either the bare word or an object with the word as its single key and null
                // as the value, so "dev" and {"dev":null} mean the same.
                auto v = r.read_enum(kEnvWords);
                if (!v) return std::unexpected(v.error());
                c.env = *v;
                return {};
            }
        }
    });
}

struct R3 {
    std::optional<std::uint64_t> a, b, c;
};

// The values are skipped and the record stays unfilled, since this target exists for its key
// handling. With UnknownKeys::Refuse the key "x" is an error that lists the known fields.
Status read_r3(Reader& r, R3&) {
    static constexpr Field kFields[] = {{"a"}, {"b"}, {"c"}};
    static constexpr RecordSpec kSpec{"R3", kFields, UnknownKeys::Refuse};
    return read_record(r, kSpec, [&](std::size_t) -> Status { return r.skip_value(); });
}

enum class Target { U64, U8, Env, Cfg, R3, Text, Any };

// Returns "ok" or the error text, so a table row can state its outcome as one string. The value
// read is thrown away; only the status counts.
std::string run(Target t, std::string_view text) {
    Reader r(text);
    Status st;
    switch (t) {
        case Target::U64: {
            auto v = r.read_unsigned();
            st = v ? Status{} : Status(std::unexpected(v.error()));
            break;
        }
        // The limit and the type name travel together: 300 is over 255 and is reported as
        // "expected u8" rather than u64.
        case Target::U8: {
            auto v = r.read_unsigned(255, "u8");
            st = v ? Status{} : Status(std::unexpected(v.error()));
            break;
        }
        case Target::Env: {
            auto v = r.read_enum(kEnvWords);
            st = v ? Status{} : Status(std::unexpected(v.error()));
            break;
        }
        case Target::Cfg: {
            Cfg c;
            st = read_cfg(r, c);
            break;
        }
        case Target::R3: {
            R3 c;
            st = read_r3(r, c);
            break;
        }
        case Target::Text: {
            auto v = r.read_string();
            st = v ? Status{} : Status(std::unexpected(v.error()));
            break;
        }
        case Target::Any: {
            auto v = r.read_any();
            st = v ? Status{} : Status(std::unexpected(v.error()));
            break;
        }
    }
    // Asked only after a successful read, so the first error is not replaced by one about leftover
    // text. This is the step that refuses the "x" after a complete record.
    if (st) st = r.end();
    return st ? "ok" : st.error().to_string();
}

struct Case {
    Target target;
    std::string input;
    std::string expected;
};

TEST(JsonReader, ReferenceTexts) {
    // The bracket that opens level 128 is the one refused, hence column 128. The last row of the
    // table has 127 levels and passes.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::vector<Case> cases = {
        {Target::U64, R"("x")", R"(invalid type: string "x", expected u64 at line 1 column 3)"},
        {Target::U64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {Target::U64, "2048.0", "invalid type: floating point `2048.0`, expected u64 at line 1 column 6"},
        {Target::U64, "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {Target::U64, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
        {Target::U64, "1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {Target::U64, "1e400", "number out of range at line 1 column 5"},
        {Target::U8, "300", "invalid value: integer `300`, expected u8 at line 1 column 3"},
        {Target::Cfg, R"({"productName":"a","count":[]})", "invalid type: sequence, expected u64 at line 1 column 27"},
        {Target::Env, R"("Prod")", "unknown variant `Prod`, expected `dev` or `prod` at line 1 column 6"},
        {Target::Env, "5", "expected value at line 1 column 1"},
        {Target::Env, R"({"dev":5})", "invalid type: integer `5`, expected unit at line 1 column 8"},
        {Target::Env, R"({"dev":null})", "ok"},
        {Target::Env, R"({ "prod" : null })", "ok"},
        {Target::Env, "{}", "expected value at line 1 column 2"},
        {Target::Env, R"({"dev":null ,"prod":null})", "expected value at line 1 column 12"},
        {Target::R3, R"({"a":1 , "x" :2})", "unknown field `x`, expected one of `a`, `b`, `c` at line 1 column 13"},
        {Target::Cfg, "{}", "missing field `productName` at line 1 column 2"},
        {Target::Cfg, R"({"productName":"a","productName":"b","count":1})",
         "duplicate field `productName` at line 1 column 32"},
        {Target::Cfg, R"(["a"])", "invalid length 1, expected struct Cfg with 6 elements at line 1 column 5"},
        {Target::Cfg, R"(["a",1,true,null,[],null,7])", "trailing characters at line 1 column 26"},
        {Target::Cfg, R"(["a",1,true,null,[],null,])", "trailing comma at line 1 column 26"},
        {Target::Cfg, R"(["a",1])", "ok"},
        {Target::Cfg, "{\n  \"productName\": \"\xC3\xA9\xC3\xA9\",\n  \"count\": \"x\"\n}",
         R"(invalid type: string "x", expected u64 at line 3 column 14)"},
        {Target::Cfg, "{\"productName\":\"\xC3\xA9\xC3\xA9\", \"count\":\"x\"}",
         R"(invalid type: string "x", expected u64 at line 1 column 34)"},
        {Target::Cfg, R"({"productName":"a","count":1}x)", "trailing characters at line 1 column 30"},
        {Target::Cfg, R"({"productName":"a" "count":1})", "expected `,` or `}` at line 1 column 20"},
        {Target::Cfg, R"({"productName":"a","count":1,})", "trailing comma at line 1 column 30"},
        {Target::Cfg, R"({"productName":"a","count":1,"zz":[1,]})", "expected value at line 1 column 38"},
        {Target::Cfg, R"({"productName":"a","count":1,"zz":1e400})", "ok"},
        {Target::Cfg, R"({5:1})", "key must be a string at line 1 column 2"},
        {Target::Cfg, R"({"productName" 1})", "expected `:` at line 1 column 16"},
        {Target::Cfg, "\"cfg\"", R"(invalid type: string "cfg", expected struct Cfg at line 1 column 5)"},
        {Target::Text, "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {Target::Text, "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {Target::Text, R"("\x")", "invalid escape at line 1 column 3"},
        {Target::Text, R"("\u12G4")", "invalid escape at line 1 column 7"},
        {Target::Text, R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {Target::Text, R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        {Target::Text, R"("\uD83D\uDE00")", "ok"},
        {Target::Text, "\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {Target::Text, "\"abc", "EOF while parsing a string at line 1 column 4"},
        {Target::Text, "", "EOF while parsing a value at line 1 column 0"},
        {Target::Text, "nulx", "expected ident at line 1 column 4"},
        {Target::Text, "+1", "expected value at line 1 column 1"},
        {Target::Text, "\xEF\xBB\xBF\"a\"", "expected value at line 1 column 1"},
        {Target::Text, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {Target::Text, "true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
        {Target::Text, "null", "invalid type: null, expected a string at line 1 column 4"},
        {Target::Any, "01", "invalid number at line 1 column 2"},
        {Target::Any, "-x", "invalid number at line 1 column 2"},
        {Target::Any, "1.e5", "invalid number at line 1 column 3"},
        {Target::Any, "1ex", "invalid number at line 1 column 3"},
        {Target::Any, "1.", "EOF while parsing a value at line 1 column 2"},
        {Target::Any, "[1,", "EOF while parsing a value at line 1 column 3"},
        {Target::Any, "[1", "EOF while parsing a list at line 1 column 2"},
        {Target::Any, "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {Target::Any, "[1,]", "trailing comma at line 1 column 4"},
        {Target::Any, deep, "recursion limit exceeded at line 1 column 128"},
        {Target::Any, std::string(127, '[') + std::string(127, ']'), "ok"},
    };
    // A duplicate key is reported at the end of the second key, before its value is read, and a
    // missing field at the closing brace, once no more keys can come.
    for (const auto& c : cases) EXPECT_EQ(run(c.target, c.input), c.expected) << c.input;
}

TEST(JsonReader, SkippedValuesAreNotDepthLimited) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // "x" is not a field of Cfg, so its value is skipped instead of built, and 300 levels pass
    // where read_any stops at 128. Skipping does not convert numbers either, which is why the
    // table accepts 1e400 under an unknown key, but the syntax is still checked.
    EXPECT_EQ(run(Target::Cfg, R"({"productName":"a","count":1,"x":)" + deep + "}"), "ok");
}

TEST(JsonReader, RawSpansKeepTheTextAndCheckDepth) {
    {
        Reader r(R"({"p": [1, {"a" : "x\"y"}] , "q":null})");
        // A map is read by hand in a fixed order: begin_object, then for each entry next_key,
        // colon and the value. The argument is a description of what is expected, like the record
        // name elsewhere.
        ASSERT_TRUE(r.begin_object("map"));
        ASSERT_EQ(*r.next_key(), std::optional<std::string>("p"));
        ASSERT_TRUE(r.colon());
        // The span runs from the first to the last byte of the value: inner blanks and the escaped
        // quote stay as written, while the blanks around the value are left out.
        EXPECT_EQ(*r.read_raw(), R"([1, {"a" : "x\"y"}])");
        // next_key also takes the comma between entries, so there is no separate call for it.
        ASSERT_EQ(*r.next_key(), std::optional<std::string>("q"));
        ASSERT_TRUE(r.colon());
        EXPECT_EQ(*r.read_raw(), "null");
    }
    // Depth counts the levels already open: 127 in all pass, 128 are refused.
    auto nested = [](std::size_t inner) {
        return "{\"p\":" + std::string(inner, '[') + std::string(inner, ']') + "}";
    };
    // The object itself is one open level, so 126 arrays make 127 and pass, while 127 arrays make
    // 128.
    for (const auto& [inner, ok] : {std::pair{std::size_t{126}, true}, std::pair{std::size_t{127}, false}}) {
        const auto text = nested(inner);
        Reader r(text);
        ASSERT_TRUE(r.begin_object("map"));
        ASSERT_TRUE(r.next_key());
        ASSERT_TRUE(r.colon());
        auto raw = r.read_raw();
        EXPECT_EQ(raw.has_value(), ok) << inner;
        if (!raw) {
            EXPECT_EQ(raw.error().message, "recursion limit exceeded");
        }
    }
    // Keeping the text does not mean taking it unread: a raw value must still be complete,
    // well-formed JSON, and empty input is not a value.
    for (const char* bad : {"[1,]", "\"abc", "tru", "{\"a\" 1}", ""}) {
        Reader r(bad);
        EXPECT_FALSE(r.read_raw()) << bad;
    }
}

TEST(JsonReader, TreeModeHasNoPositions) {
    // Surplus elements and malformed enum objects use the tree texts.
    {
        // Seven elements meet six fields. Reading text, the same array fails with "trailing
        // characters" at the seventh element; from a tree the message gives the full count
        // instead.
        Reader r(Reader::tree_value, nlohmann::json::parse(R"(["a",1,true,null,[],null,7])"));
        Cfg c;
        auto st = read_cfg(r, c);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().to_string(), "invalid length 7, expected fewer elements in array");
    }
    {
        // As text this object fails with "expected value" at the comma after the first entry; here
        // the message is about the whole map.
        Reader r(Reader::tree_value, nlohmann::json::parse(R"({"dev":null,"prod":null})"));
        auto v = r.read_enum(kEnvWords);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().to_string(), "invalid value: map, expected map with a single key");
    }
    {
        Reader r(Reader::tree_value, nlohmann::json::parse("5"));
        auto v = r.read_enum(kEnvWords);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().to_string(), "invalid type: integer `5`, expected string or map");
    }
    {
        Reader r(Reader::tree_value, nlohmann::json::parse(R"({"count":1})"));
        Cfg c;
        auto st = read_cfg(r, c);
        ASSERT_FALSE(st);
        // The message ends without " at line", because a parsed tree no longer knows where its
        // values stood in the text.
        EXPECT_EQ(st.error().to_string(), "missing field `productName`");
    }
}

TEST(JsonReader, ReadAnyKeepsNumbersAndLastDuplicate) {
    Reader r(R"({"a":1,"a":-2,"b":1.5,"c":[true,null,"x"]})");
    auto v = r.read_any();
    ASSERT_TRUE(v) << v.error().to_string();
    // A repeated key is allowed here and the later value wins, unlike in a record, where a known
    // field given twice is an error. The -2 also shows that negative integers are kept.
    EXPECT_EQ((*v)["a"], -2);
    EXPECT_TRUE((*v)["b"].is_number_float());
    EXPECT_EQ((*v)["c"].dump(), R"([true,null,"x"])");
}

TEST(JsonText, FloatRendering) {
    // Plain notation reaches up to 1e15 and down to 1e-5; 1e16 and 1e-6 already switch to an
    // exponent. Whole numbers in plain notation keep ".0" so that they read as floating point, and
    // negative zero keeps its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {2048.0, "2048.0"},   {1000.0, "1000.0"},      {0.0, "0.0"},     {-0.0, "-0.0"},
        {-150.0, "-150.0"},   {1e15, "1000000000000000.0"}, {1e-5, "0.00001"}, {1.5, "1.5"},
        {1e16, "1e+16"},      {1e-6, "1e-6"},          {18446744073709551616.0, "1.8446744073709552e+19"},
        {-9223372036854775808.0, "-9.223372036854776e+18"}, {0.125, "0.125"},
    };
    for (const auto& [v, s] : cases) EXPECT_EQ(format_float(v), s) << s;
}

TEST(JsonText, DebugQuoteEscapes) {
    EXPECT_EQ(debug_quote("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
    // The length is passed explicitly because a string built from the bare literal would end at
    // the zero byte and be empty.
    EXPECT_EQ(debug_quote(std::string("\0", 1)), R"("\0")");
    EXPECT_EQ(debug_quote("\x01\x7f"), R"("\u{1}\u{7f}")");
    // No-break space, soft hyphen, line separator and byte order mark are valid UTF-8 but hard or
    // impossible to see, so they are escaped by code point.
    EXPECT_EQ(debug_quote("\xC2\xA0\xC2\xAD\xE2\x80\xA8\xEF\xBB\xBF"), R"("\u{a0}\u{ad}\u{2028}\u{feff}")");
    // A combining accent is escaped so that it does not merge with the letter before it; the
    // precomposed letter in the next check stays as it is.
    EXPECT_EQ(debug_quote("e\xCC\x81"), R"("e\u{301}")");
    EXPECT_EQ(debug_quote("\xC3\xA9 '/ \xF0\x9F\x98\x80"), "\"\xC3\xA9 '/ \xF0\x9F\x98\x80\"");
}

}  // namespace
