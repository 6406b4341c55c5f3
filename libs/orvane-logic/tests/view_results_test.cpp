// Chrome patches and view answers decoded from JSON: input to record or to the
// exact failure text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/view_results.h"

namespace orvane::logic::records {
namespace {

using S = PatchText::State;

// The decoder is strict about field names, types and ranges. An accepted text must give equal
// records, and a refused one the exact error text, position included.
TEST(TabBarItemPatches, DecodeOrRefuse) {
    struct Case {
        std::string json;
        std::vector<TabBarItemPatch> expected;
    };
    // A text field has three outcomes: left out it stays a default PatchText, null gives Clear
    // with an empty string, and a string gives Set. The array form fills the fields by position,
    // so the null in third place clears iconPath. The index -2147483648 is the lowest 32-bit value
    // and must still pass.
    const std::vector<Case> cases = {
        {R"([{"index": 2}])", {{2, {}, {}, {}, std::nullopt}}},
        {R"([{"index": 0, "badge": null}, {"index": -2147483648, "text": "Home", "iconPath": "a.png", "redDot": false}])",
         {{0, {}, {}, {S::Clear, ""}, std::nullopt},
          {-2147483648, {S::Set, "Home"}, {S::Set, "a.png"}, {}, false}}},
        {R"([[1, "T", null, "9", true]])", {{1, {S::Set, "T"}, {S::Clear, ""}, {S::Set, "9"}, true}}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        const auto got = decode_tab_bar_items(c.json);
        // Stops here on a refusal, because the next line dereferences the result. The error is
        // read only when the assertion fails.
        ASSERT_TRUE(got) << c.json << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.json;
    }
    // Columns count from 1 and name the last character read: in the first text the closing quote
    // of "color" is character 21. A missing field is noticed only at the closing brace. 2147483648
    // is one past the 32-bit maximum, and redDot, unlike the text fields, does not take null.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"([{"index": 2, "color": "red"}])",
         "unknown field `color`, expected one of `index`, `text`, `iconPath`, `badge`, `redDot` at line 1 column 21"},
        {R"([{"index": 0, "badge": 3}])", "invalid type: integer `3`, expected a string at line 1 column 24"},
        {R"([{"index": 1.5}])", "invalid type: floating point `1.5`, expected i32 at line 1 column 14"},
        {R"([{"index": 2147483648}])", "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
        {R"([{"text": "a"}])", "missing field `index` at line 1 column 14"},
        {R"([{"index": 1, "redDot": null}])", "invalid type: null, expected a boolean at line 1 column 28"},
        {R"([{"index": 1, "index": 2}])", "duplicate field `index` at line 1 column 21"},
        {R"([{"Index": 1}])", "unknown field `Index`, expected one of `index`, `text`, `iconPath`, `badge`, `redDot` at line 1 column 9"},
        {R"([{"index": 1}, 5])", "invalid type: integer `5`, expected struct TabBarItemPatch at line 1 column 16"},
    };
    for (const auto& [json, text] : refused) {
        const auto got = decode_tab_bar_items(json);
        ASSERT_FALSE(got) << json;
        EXPECT_EQ(got.error(), text) << json;
    }
}

// Words match case and all, and each decoder has its own set: "visible" suits the tab bar but is
// refused for the home button.
TEST(ChromeWords, VisibilityWordsAreExact) {
    EXPECT_EQ(decode_tab_bar_visibility(R"("visible")"), TabBarVisibility::Visible);
    EXPECT_EQ(decode_tab_bar_visibility(R"("auto")"), TabBarVisibility::Auto);
    EXPECT_EQ(decode_tab_bar_visibility(R"("hidden")"), TabBarVisibility::Hidden);
    EXPECT_EQ(decode_home_button(R"("hidden")"), HomeButtonVisibility::Hidden);
    EXPECT_EQ(decode_tab_bar_visibility(R"("Visible")").error(),
              "unknown variant `Visible`, expected one of `auto`, `visible`, `hidden` at line 1 column 9");
    EXPECT_EQ(decode_home_button(R"("visible")").error(),
              "unknown variant `visible`, expected `auto` or `hidden` at line 1 column 9");
    EXPECT_FALSE(decode_home_button("1"));
}

// Unlike tab bar patches, these answers ignore unknown members such as "extra" and "cancel". A
// modal answer needs confirm, while an action sheet answer without tapIndex equals the default
// one.
TEST(ViewAnswers, ModalActionSheetAndMediaEntries) {
    EXPECT_EQ(decode_modal_result(R"({"confirm": true, "extra": [1]})"), ViewModalResult{true});
    EXPECT_EQ(decode_modal_result("[false]"), ViewModalResult{false});
    EXPECT_EQ(decode_action_sheet_result(R"({"tapIndex": 2, "cancel": false})"), ViewActionSheetResult{2});
    EXPECT_EQ(decode_action_sheet_result("{}"), ViewActionSheetResult{});
    // An empty object lacks a field, but an empty array has the wrong length, so the two fail with
    // different texts. A repeated key is refused at its closing quote, column 27, before its
    // second value is read.
    const std::vector<std::pair<std::string, std::string>> modal_refused = {
        {"{}", "missing field `confirm` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct ViewModalResult with 1 element at line 1 column 2"},
        {R"({"confirm": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        {R"({"confirm": true, "confirm": false})", "duplicate field `confirm` at line 1 column 27"},
    };
    for (const auto& [json, text] : modal_refused) EXPECT_EQ(decode_modal_result(json).error(), text) << json;
    EXPECT_EQ(decode_action_sheet_result(R"({"tapIndex": 1.5})").error(),
              "invalid type: floating point `1.5`, expected i64 at line 1 column 16");

    // The two raw strings join into one JSON array. Its entries cover defaults, every field given,
    // the positional form and a null fileExt.
    const auto keys = decode_media_keys(
        R"([{"uri": "a.jpg"}, {"uri": "b.mp4", "fileType": "video", "isOriginal": false, "fileExt": "mp4", "x": 1},)"
        R"( ["c.png"], {"uri": "d", "fileExt": null}])");
    ASSERT_TRUE(keys) << keys.error();
    // Only uri was given for a.jpg and c.png, so they show the defaults: "image", original, no
    // extension. A null fileExt reads like an absent one.
    EXPECT_EQ(*keys, (std::vector<MediaKey>{{"a.jpg", "image", true, std::nullopt},
                                            {"b.mp4", "video", false, "mp4"},
                                            {"c.png", "image", true, std::nullopt},
                                            {"d", "image", true, std::nullopt}}));
    EXPECT_EQ(decode_media_keys(R"([{"fileType": "video"}])").error(), "missing field `uri` at line 1 column 22");
    // One element is enough, as ["c.png"] shows, yet the message for an empty array names all
    // four.
    EXPECT_EQ(decode_media_keys("[[]]").error(),
              "invalid length 0, expected struct MediaKey with 4 elements at line 1 column 3");
}

}  // namespace
}  // namespace orvane::logic::records
