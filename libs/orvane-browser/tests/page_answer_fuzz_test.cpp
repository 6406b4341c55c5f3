// Page answers and automation records come from the page, which is not
// trusted: their readers on arbitrary text.
#include <gtest/gtest.h>

#include "orvane/browser/automation_records.h"
#include "orvane/browser/page_script.h"
#include "ostrel/testing/fuzz.h"

namespace {

using namespace orvane::browser;

// Checks properties rather than exact results: whatever the text, an answer must be consistent in
// itself, and the record readers must return normally.
TEST(FuzzPageAnswers, AnswersAndRecords) {
    // The seeds cover each shape the readers know: success, failure, console output, the
    // missing-page marker, and records as objects or arrays. The rest are edges: deep nesting, an
    // integer just above 2^53, and empty text.
    const std::vector<std::string> seeds = {
        R"({"ok":true,"generation":"abc","refs_issued":3,"ref":"e1","rect":{"x":1,"y":2,"width":3,"height":4},"point":[1,2]})",
        R"({"ok":false,"generation":"g","error":{"kind":"stale_ref","message":"m","reason":"unknown","ref":"e3"}})",
        R"({"ok":true,"generation":"g","refs_issued":1,"console":[{"seq":1,"level":"log","text":"t","timestamp_ms":2}],"console_dropped":0})",
        R"({"__ov_page_missing":true})",
        R"({"exists":true,"visible":false,"enabled":true,"editable":false,"text":"x","rect":[1,2,3,4,5,6,7,8,9,10]})",
        R"(["e1",true,false])", "[[[[[]]]]]", "null", "9007199254740993", "",
    };
    ostrel::testing::FuzzOptions options;
    // Tokens for mutation, among them a number too large for a double, a negative zero and an
    // escaped NUL.
    options.dictionary = {"{", "}", "[", "]", ",", ":", "\"ok\"", "true", "\"refs_issued\"", "\"error\"", "\"console\"",
                          "\"kind\"", "null", "1e400", "-0", "\"\\u0000\""};
    ostrel::testing::fuzz(seeds, [](std::string_view text) {
        const auto answer = read_page_answer(text);
        // Unless the page script is missing, exactly one of ok and error must be set.
        if (!answer.missing) { EXPECT_NE(answer.ok, answer.error.has_value()); }
        if (answer.ok) {
            ASSERT_TRUE(answer.refs_issued);
            EXPECT_LE(*answer.refs_issued, kMaxRefsIssued);
        }
        (void)read_probe(text);
        (void)read_check_state(text);
        (void)read_browser_element_info(text);
        // The writer runs only on errors the reader accepted, so it meets details built from
        // arbitrary text.
        if (auto error = read_browser_action_error(text)) (void)browser_action_error_json(*error);
    }, options);
}

}  // namespace
