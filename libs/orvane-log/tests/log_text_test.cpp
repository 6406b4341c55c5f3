/*
 * Checks how outside text becomes a bounded, printable log text. escape_log_text gives the
 * reference result; bounded_log_text must equal it when the bound suffices and otherwise end in a
 * marker with the raw byte count. echoed_input applies a fixed limit and also replaces bytes that
 * are not UTF-8.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "orvane/log/log_text.h"

namespace orvane::log {
namespace {

TEST(LogTextTest, ControlCharactersBecomeVisibleEscapes) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // U+0085 and U+009B are escaped while U+00A0, just past the C1 range, stays, and invalid UTF-8
    // bytes pass through. The NUL case needs its explicit length 7, or the string would end at the
    // NUL.
    const Case cases[] = {
        {"plain words", "plain words"},
        {"a\r\nFORGED LOG LINE", "a\\r\\nFORGED LOG LINE"},
        {"\x1b[31mred\t\x7f", "\\x1b[31mred\\t\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"c1 \xc2\x85 \xc2\x9b \xc2\xa0", "c1 \\u0085 \\u009b \xc2\xa0"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff\xc2", "bad \xff\xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_log_text(c.text), c.escaped) << c.text;
        EXPECT_EQ(bounded_log_text(c.text, 512), c.escaped) << c.text;
    }
}

// The one rule for quoting outside input in error texts.
TEST(LogTextTest, EchoedInputIsBoundedEscapedAndValidUtf8) {
    EXPECT_EQ(echoed_input("tab-99"), "tab-99");
    EXPECT_EQ(echoed_input("a\nb"), "a\\nb");
    const auto huge = echoed_input(std::string(100000, 'x'));
    EXPECT_EQ(huge.size(), kEchoedInputBytes);
    EXPECT_TRUE(huge.ends_with("\xe2\x80\xa6 (100000 bytes)")) << huge;
    // A lone surrogate as a script's text carries it: bytes that are not UTF-8.
    EXPECT_EQ(echoed_input("a\xed\xa0\x80" "b"), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b");
}

TEST(LogTextTest, LongTextsAreCutAtABoundaryWithTheirLength) {
    const std::string mark = "\xe2\x80\xa6 (1048580 bytes)";
    const std::string huge = "\x1b[2J" + std::string(1 << 20, 'x');
    const auto cut = bounded_log_text(huge, 512);
    EXPECT_EQ(cut.size(), 512u);
    // The count is of raw bytes, 4 + 1048576. The escaped head takes 7 bytes and the marker 19,
    // which leaves 486 for the x's.
    EXPECT_EQ(cut, "\\x1b[2J" + std::string(512 - 7 - mark.size(), 'x') + mark);

    // Neither an escape nor a UTF-8 sequence is split; the result never passes the bound.
    const std::string text = "\xe2\x82\xac\xe2\x82\xac\x1b\x1b\x1b" + std::string(30, '\n') + std::string(30, 'a');
    // Offsets in the escaped text where a cut may fall: 0, 3, 6, 10, 14, 18, then 20 to 78 in
    // twos, then every byte up to 108.
    std::set<std::size_t> boundaries{0};
    std::size_t at = 0;
    for (const std::size_t unit : {3, 3, 4, 4, 4}) boundaries.insert(at += unit);
    for (int i = 0; i < 30; ++i) boundaries.insert(at += 2);
    for (int i = 0; i < 30; ++i) boundaries.insert(at += 1);
    const std::string escaped = escape_log_text(text);
    ASSERT_EQ(escaped.size(), at);
    const std::string tail = "\xe2\x80\xa6 (" + std::to_string(text.size()) + " bytes)";
    for (std::size_t bound = 0; bound < at; ++bound) {
        const auto cut = bounded_log_text(text, bound);
        ASSERT_TRUE(cut.ends_with(tail)) << bound << ": " << cut;
        const auto head = cut.substr(0, cut.size() - tail.size());
        EXPECT_TRUE(escaped.starts_with(head)) << bound;
        EXPECT_TRUE(boundaries.contains(head.size())) << bound << ": cut at " << head.size();
        // The 14-byte marker is kept whole, so a bound below 14 may be exceeded.
        EXPECT_LE(cut.size(), std::max(bound, tail.size())) << bound;
    }
    EXPECT_EQ(bounded_log_text(text, at), escaped);
}

}  // namespace
}  // namespace orvane::log
