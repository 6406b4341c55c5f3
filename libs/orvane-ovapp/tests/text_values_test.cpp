/*
 * Checks how colors, localized texts and language tags are read, covering both accepted forms and
 * the wording of errors. Tables of cases go through read_tree, which parses a JSON literal and
 * hands a reader over it to the function under test. The tag test calls normalize_language_tag
 * directly, without JSON. Messages are compared whole, so rewording one in the library breaks a
 * case here.
 */
#include "orvane/ovapp/common/text_values.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/json_reader.h"

using namespace orvane::ovapp;
namespace ojson = orvane::json;

namespace {

// `text` must be a complete JSON value, so string cases carry their own quotes; malformed JSON
// makes the parse throw rather than yield an error result.
template <class F>
auto read_tree(const char* text, F read) {
    ojson::Reader r(ojson::Reader::tree_value, nlohmann::json::parse(text));
    return read(r);
}

TEST(ReadColor, FormsAndMessages) {
    struct Case {
        const char* value;
        std::uint32_t color;
        const char* message;
    };
    // Length is judged before digits: "#12345" fails on its five digits, while "#ééé" has six
    // UTF-8 bytes after the '#', passes as a six-digit form and then fails as non-hexadecimal. Six
    // digits gain an opaque alpha, so 102030 becomes 0x102030FF.
    const Case cases[] = {
        {R"("#102030")", 0x102030FF, nullptr},
        {R"(" #aBcDeF80 ")", 0xABCDEF80, nullptr},
        {R"("102030")", 0, "expected #RRGGBB or #RRGGBBAA"},
        {R"("#12345")", 0, "expected #RRGGBB or #RRGGBBAA"},
        {R"("#1234567")", 0, "expected #RRGGBB or #RRGGBBAA"},
        {R"("#12345g")", 0, "expected hexadecimal #RRGGBB"},
        {R"("#+12345")", 0, "expected hexadecimal #RRGGBB"},
        {R"("#1234567x")", 0, "expected hexadecimal #RRGGBBAA"},
        {R"("#ééé")", 0, "expected hexadecimal #RRGGBB"},  // six bytes
        {"16777215", 0, "invalid type: integer `16777215`, expected a string"},
    };
    for (const auto& c : cases) {
        auto v = read_tree(c.value, read_color);
        // A null message marks a case that must succeed; the color of a failing case is never
        // compared.
        if (c.message) {
            ASSERT_FALSE(v) << c.value;
            EXPECT_EQ(v.error().to_string(), c.message) << c.value;
        } else {
            ASSERT_TRUE(v) << c.value;
            EXPECT_EQ(v->value, c.color) << c.value;
        }
    }
}

TEST(ReadLocalizedText, PlainOrLanguageMap) {
    EXPECT_EQ(*read_tree(R"("Home")", read_localized_text), LocalizedText{std::string("Home")});
    auto map = read_tree(R"({"zh-hant": "B", "default": "D", "EN-us": "A", "x-private": "P", "i-klingon": "K"})",
                         read_localized_text);
    ASSERT_TRUE(map) << map.error().to_string();
    // `default` moves to its own field, and the other entries are expected under normalized tags
    // in tag order, not in the order written above.
    EXPECT_EQ(*map, (LocalizedText{LanguageMap{"D", {{"en-US", "A"}, {"i-klingon", "K"}, {"x-private", "P"},
                                                      {"zh-Hant", "B"}}}}));

    struct Case {
        const char* value;
        const char* message;
    };
    // Duplicates are found after normalization: "en-US" and "en-us" are distinct JSON keys that
    // become the same tag.
    const Case cases[] = {
        {R"({"en": "A"})", "a language map needs a `default` entry"},
        {R"({"default": "D", "en_US": "A"})", "'en_US' is not a language tag"},
        {R"({"default": "D", "english!": "A"})", "'english!' is not a language tag"},
        {R"({"default": "D", "en-a": "A"})", "'en-a' is not a language tag"},
        {R"({"default": "D", "en-US": "A", "en-us": "B"})", "duplicate language tag 'en-US'"},
        {R"({"default": "D", "en": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"default": null})", "invalid type: null, expected a string"},
        {"[\"a\"]", "invalid type: sequence, expected a string, or an object with a `default` and language tags "
                    "mapping to strings"},
    };
    for (const auto& c : cases) {
        auto v = read_tree(c.value, read_localized_text);
        ASSERT_FALSE(v) << c.value;
        EXPECT_EQ(v.error().to_string(), c.message) << c.value;
    }
}

TEST(NormalizeLanguageTag, CaseFormOfWellFormedTags) {
    // Case depends on length and position: in zh-hant-tw the script gets a capital and the region
    // turns upper case, but two letters after a single-letter subtag stay lower, as `ca` does
    // after `u`.
    const std::pair<const char*, const char*> good[] = {
        {"en", "en"},          {"EN-us", "en-US"},           {"zh-hant-tw", "zh-Hant-TW"},
        {"es-419", "es-419"},  {"sl-rozaj-biske", "sl-rozaj-biske"}, {"de-CH-1901", "de-CH-1901"},
        {"en-US-u-CA-gregory", "en-US-u-ca-gregory"}, {"X-Whatever", "x-whatever"}, {"SGN-be-FR", "sgn-BE-FR"},
        {"zh-min-nan", "zh-min-nan"}, {"en-a-bbbb-x-ab", "en-a-bbbb-x-ab"},
    };
    for (const auto& [in, out] : good) EXPECT_EQ(normalize_language_tag(in), out) << in;
    // A single-letter subtag needs something after it, so "en-x" and "en-US-a" fail although
    // "en-a-bbbb-x-ab" passes.
    for (auto bad : {"", "e", "en-", "-en", "en--US", "en_US", "toolonglang", "en-x", "en-US-a", "1en", "en-ÿ"})
        EXPECT_EQ(normalize_language_tag(bad), std::nullopt) << bad;
}

}  // namespace
