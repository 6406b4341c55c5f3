/*
 * Checks the settings text format in both directions without touching a file. One table feeds
 * inputs to the parser and compares either the record or the exact error text, position included;
 * another compares the written bytes and parses them back to the same record. The last test covers
 * a field that the serialiser has to refuse. Changing an error's wording or position therefore
 * breaks these tests even when the same inputs are still refused.
 */
#include "settings_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::settings {
namespace {

// Arguments follow the field order of Settings. Passing {} leaves a field absent, while "" makes
// it present and empty; the two must stay distinct.
Settings make(std::optional<std::string> download, std::optional<std::string> language,
              std::optional<std::string> appearance) {
    return Settings{std::move(download), std::move(language), std::move(appearance)};
}

struct ParseCase {
    std::string input;
    std::optional<Settings> expected;  // none: an error
    std::string error;                 // the reader's text when an error
};

TEST(SettingsFormat, ReadsRecordsAndRefusesMalformedOnes) {
    // Columns count bytes from 1. A duplicate is reported at the closing quote of the second name:
    // in the first such row "webuiLanguage" spans columns 27 to 41. A fourth array value fails
    // where it begins, at column 17. The bad bytes show two sources of one message: in a kept
    // value and in a key the reader reports the closing quote (19 and 11), while in the skipped
    // value the later whole-input check reports the byte itself (13).
    const std::vector<ParseCase> cases = {
        {R"({"webuiLanguage": "zh-CN"})", make({}, "zh-CN", {}), ""},
        {R"({"displayLanguage": "en"})", make({}, "en", {}), ""},
        {R"({"downloadDir": null, "extra": 1})", Settings{}, ""},
        {R"({"downloadDir": "", "extra": {"deep": [1, "\u00e9"]}})", make("", {}, {}), ""},
        {R"({"hostAppearance": "dark", "downloadDir": "/d"})", make("/d", {}, "dark"), ""},
        {"{}", Settings{}, ""},
        {" \n{}\n ", Settings{}, ""},
        {R"(["/d", null, "light"])", make("/d", {}, "light"), ""},
        {R"(["/d"])", make("/d", {}, {}), ""},
        {"[]", Settings{}, ""},
        {"{\"downloadDir\": \"\xe4\xb8\xad\"}", make("\xe4\xb8\xad", {}, {}), ""},

        // Both names of the display language, or either twice, name `displayLanguage`.
        {R"({"displayLanguage": "en", "webuiLanguage": "zh"})", std::nullopt,
         "duplicate field `displayLanguage` at line 1 column 41"},
        {R"({"webuiLanguage": "en", "displayLanguage": "zh"})", std::nullopt,
         "duplicate field `displayLanguage` at line 1 column 41"},
        {R"({"webuiLanguage": "a", "webuiLanguage": "b"})", std::nullopt,
         "duplicate field `displayLanguage` at line 1 column 38"},
        {R"({"downloadDir": "a", "downloadDir": "b"})", std::nullopt,
         "duplicate field `downloadDir` at line 1 column 34"},
        {R"({"hostAppearance": 1})", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 20"},
        {R"({"downloadDir": ["x"]})", std::nullopt, "invalid type: sequence, expected a string at line 1 column 16"},
        {R"(["a", "b", "c", "d"])", std::nullopt, "trailing characters at line 1 column 17"},
        {R"({"downloadDir": "x"} x)", std::nullopt, "trailing characters at line 1 column 22"},
        {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
        {"not json", std::nullopt, "expected ident at line 1 column 2"},
        {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
        {"{\"downloadDir\": \"a", std::nullopt, "EOF while parsing a string at line 1 column 18"},
        // Bytes that are not UTF-8: in a kept value, in a skipped one, in a key.
        {"{\"downloadDir\": \"\xff\"}", std::nullopt, "invalid unicode code point at line 1 column 19"},
        {"{\n \"extra\": \"a\xc0\xaf\"}", std::nullopt, "invalid unicode code point at line 2 column 13"},
        {"{\"ex\xed\xa0\x80tra\": 1}", std::nullopt, "invalid unicode code point at line 1 column 11"},
    };
    for (const auto& c : cases) {
        // Adds the input to each failure message, since the rows share the same assertions.
        SCOPED_TRACE(c.input);
        auto got = parse_settings(c.input);
        if (c.expected) {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a value.
            ASSERT_TRUE(got.has_value()) << got.error().to_string();
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().to_string(), c.error);
        }
    }
}

TEST(SettingsFormat, WritesTwoSpaceObjectInFieldOrderWithoutFinalLineBreak) {
    const std::vector<std::pair<Settings, std::string>> cases = {
        {Settings{}, "{}"},
        {make({}, {}, "dark"), "{\n  \"hostAppearance\": \"dark\"\n}"},
        {make("/home/u/Downloads", "zh-CN", "auto"),
         "{\n  \"downloadDir\": \"/home/u/Downloads\",\n  \"displayLanguage\": \"zh-CN\",\n"
         "  \"hostAppearance\": \"auto\"\n}"},
        {make("", {}, {}), "{\n  \"downloadDir\": \"\"\n}"},
        // JSON escaping; text beyond ASCII stays UTF-8.
        {make("C:\\a \"b\"\n\t\x01/\x7f", "\xe4\xb8\xad\xe6\x96\x87", {}),
         "{\n  \"downloadDir\": \"C:\\\\a \\\"b\\\"\\n\\t\\u0001/\x7f\",\n"
         "  \"displayLanguage\": \"\xe4\xb8\xad\xe6\x96\x87\"\n}"},
    };
    for (const auto& [settings, bytes] : cases) {
        auto got = serialize_settings(settings);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, bytes);
        // Reading the output back shows that nothing is lost on the way: an empty download folder
        // returns as empty text, not as absent.
        auto back = parse_settings(*got);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, settings);
    }
}

TEST(SettingsFormat, TextThatIsNotUtf8CannotBeWritten) {
    // The byte 0xFF occurs in no UTF-8 sequence, so dumping this field throws and the call has to
    // return the exception's text.
    auto got = serialize_settings(make({}, {}, "\xff"));
    ASSERT_FALSE(got.has_value());
    // Only a fragment is matched, because the rest of the message is worded by the JSON library.
    EXPECT_NE(got.error().find("invalid UTF-8"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace orvane::settings
