#include "orvane/base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orvane::base::percent_decode;
using orvane::base::plain_name;
using orvane::base::percent_decode_strict;

// The strict decoder agrees with the lenient one wherever every escape is
// complete, and refuses the text where the lenient one keeps a stray "%".
TEST(PercentDecode, StrictRefusesWhatLenientKeeps) {
    struct Case {
        std::string_view text;
        std::string_view lenient;
        std::optional<std::string_view> strict;
    };
    const Case cases[] = {
        {"", "", ""},
        {"plain+text", "plain+text", "plain+text"},
        {"a%20b", "a b", "a b"},
        {"%41%7a%7A", "Azz", "Azz"},
        {"%00", std::string_view("\0", 1), std::string_view("\0", 1)},
        {"%ff", "\xff", "\xff"},  // bytes, not necessarily UTF-8
        {"%2541", "%41", "%41"},  // decoded once only
        {"%", "%", std::nullopt},
        {"a%4", "a%4", std::nullopt},
        {"%zz", "%zz", std::nullopt},
        {"%4g", "%4g", std::nullopt},
        {"%%41", "%A", std::nullopt},
        {"ok%41then%", "okAthen%", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.lenient) << c.text;
        const auto strict = percent_decode_strict(c.text);
        EXPECT_EQ(strict, c.strict ? std::optional<std::string>(*c.strict) : std::nullopt) << c.text;
    }
}

}  // namespace

namespace {

using orvane::base::decode_utf8_lossy;

// Each maximal ill-formed subpart is one U+FFFD; in chunked decoding a cut-short
// sequence at the end waits for the next chunk, a broken one does not.
TEST(TextLines, SplitsAsALineReaderDoes) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\n\n", {"a\r", "b", ""}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(text_lines(text), lines) << text;
}

TEST(PlainName, KeepsLettersDigitsDashDotAndUnderscore) {
    EXPECT_EQ(plain_name("app.x-1_Y"), "app.x-1_Y");
    EXPECT_EQ(plain_name("a b/c\\d\xC3\xA9~"), "a_b_c_d___");
    EXPECT_EQ(plain_name(""), "");
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(orvane::base::percent_encode("a/b.js"), "a%2Fb.js");
    EXPECT_EQ(orvane::base::percent_encode("a b"), "a%20b");
    EXPECT_EQ(orvane::base::percent_encode("Az09-._~+é"), "Az09-._~%2B%C3%A9");
}

TEST(LossyUtf8, MaximalSubpartsAndUnfinishedTail) {
    constexpr std::string_view R = "\xEF\xBF\xBD";
    struct Case {
        std::string_view bytes;
        std::string text;           // whole input
        std::size_t stream_consumed;  // with keep_unfinished_tail
    };
    const Case cases[] = {
        {"", "", 0},
        {"a\xC3\xA9z", "a\xC3\xA9z", 4},
        {"\x80", std::string(R), 1},                              // stray continuation byte
        {"\xC0\xAF", std::string(R) + std::string(R), 2},         // overlong lead: each byte alone
        {"\xED\xA0\x80", std::string(R) + std::string(R) + std::string(R), 3},  // surrogate
        {"\xF0\x9F\x98x", std::string(R) + "x", 4},                // broken four-byte prefix: one U+FFFD
        {"a\xF0\x9F\x98", "a" + std::string(R), 1},                // cut short at the end
        {"a\xE2", "a" + std::string(R), 1},
        {"a\xE2\x28", "a" + std::string(R) + "(", 3},            // broken, not unfinished
    };
    for (const auto& c : cases) {
        const auto whole = decode_utf8_lossy(c.bytes, false);
        EXPECT_EQ(whole.text, c.text) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(whole.consumed, c.bytes.size());
        EXPECT_EQ(whole.replaced, c.text != c.bytes);
        EXPECT_EQ(orvane::base::lossy_utf8(c.bytes), c.text);
        EXPECT_EQ(decode_utf8_lossy(c.bytes, true).consumed, c.stream_consumed)
            << testing::PrintToString(std::string(c.bytes));
    }
}

}  // namespace

// Each byte a JSON string cannot hold as it is, at every place of a word and
// past the last whole word, is found; bytes above ASCII are plain.
TEST(JsonPlainRunEnd, FindsTheFirstStopAtEveryPlace) {
    using orvane::base::json_plain_run_end;
    const std::string plain = "ab\x80\xff\xc3\xa9" "cdefghijklmnopqrstu";  // 25 bytes
    EXPECT_EQ(json_plain_run_end(plain, 0), plain.size());
    EXPECT_EQ(json_plain_run_end(plain, 5), plain.size());
    EXPECT_EQ(json_plain_run_end("", 0), 0u);
    for (const char stop : {'"', '\\', '\0', '\x01', '\x1f'}) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = stop;
            EXPECT_EQ(json_plain_run_end(text, 0), at) << int(stop) << " at " << at;
            EXPECT_EQ(json_plain_run_end(text, at + 1), text.size()) << int(stop) << " at " << at;
        }
    }
    std::string with_extra = plain;
    with_extra[13] = '\xED';
    EXPECT_EQ(json_plain_run_end(with_extra, 0), with_extra.size());
    EXPECT_EQ(json_plain_run_end(with_extra, 0, '\xED'), 13u);
    EXPECT_EQ(json_plain_run_end(" !#[]~", 0), 6u);  // the neighbours of the stops
}

TEST(JsonNestedDeeperThan, CountsOpenBracketsOutsideStrings) {
    using orvane::base::json_nested_deeper_than;
    const struct {
        std::string text;
        std::size_t limit;
        bool deeper;
    } cases[] = {
        {"", 0, false},
        {"1", 0, false},
        {"[]", 0, true},
        {"[[1],{\"a\":[2]}]", 3, false},
        {"[[1],{\"a\":[2]}]", 2, true},
        {"[[],[],[],[]]", 2, false},  // siblings do not add up
        {"[\"[[[{{{\"]", 1, false},   // brackets in a string
        {"[\"\\\"[[[\"]", 1, false},  // past an escaped quote
        {"[\"ab\\\\\",[[1]]]", 2, true},  // an escaped backslash ends before the quote
        {"]]]][[", 1, true},          // stray closers do not buy depth
        {"[\"unterminated [[[", 1, false},
        {std::string(1000, '[') + std::string(1000, ']'), 1000, false},
        {std::string(1001, '['), 1000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_nested_deeper_than(c.text, c.limit), c.deeper) << c.text.substr(0, 40) << " limit " << c.limit;
}

TEST(Text, UrlCredentialsAreRedactedForLogs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:pw@host/x", "https://***@host/x"},
        {"open https://a@b.c?q=1 and ftp://u:p@[::1]:21#f done", "open https://***@b.c?q=1 and ftp://***@[::1]:21#f done"},
        {"https://host/path@not-user", "https://host/path@not-user"},
        {"https://u:p@x@host", "https://***@host"},
        {"no url here @ all", "no url here @ all"},
        {"https://", "https://"},
    };
    for (const auto& [text, redacted] : cases) EXPECT_EQ(orvane::base::redact_url_credentials(text), redacted) << text;
}

TEST(Text, PlaceholdersAreFilledInOnePass) {
    using orvane::base::fill_placeholders;
    // Every occurrence is filled; a value that holds a mark stays as it is.
    EXPECT_EQ(fill_placeholders(R"(f("__A__", __B__, "__A__"))", {{"__A__", "x"}, {"__B__", "__A__"}}),
              R"(f("x", __A__, "x"))");
    EXPECT_EQ(fill_placeholders("__A____B__", {{"__B__", "2"}, {"__A__", "1"}}), "12");
    EXPECT_EQ(fill_placeholders("no marks", {{"__A__", "1"}, {"", "!"}}), "no marks");
    EXPECT_EQ(fill_placeholders("", {{"__A__", "1"}}), "");
}
