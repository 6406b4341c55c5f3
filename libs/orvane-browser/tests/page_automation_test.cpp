// The host side of the page script: its version and call expressions, the
// reading of (untrusted) answers, the automation records' JSON form, element
// targets, and the two tab registries.
#include <orvane/browser/automation_records.h>
#include <orvane/browser/element_target.h>
#include <orvane/browser/page_registries.h>
#include <orvane/browser/page_script.h>
#include "orvane/browser/testing/test_browser.h"
#include <orvane/browser/tabs.h>
#include <orvane/webview/input.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::browser {
namespace {

// Used by the tests that touch the per-tab registries. Those are reached through free functions
// and a tab name, so state lasts across calls; the tests that only convert text use plain TEST.
class PageRegistriesTest : public ::testing::Test {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
};

TEST(PageScriptText, VersionIsTheHashOfTheStoredTextAndReplacesItsPlaceholder) {
    // The hash is computed here independently, as 64-bit FNV-1a: xor the byte in, then multiply,
    // wrapping at 2^64.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The loop variable is unsigned so bytes above 0x7f are not sign-extended before the xor. The
    // hashed text still holds the placeholder, because a version cannot be part of its own hash.
    for (unsigned char c : page_script_source()) hash = (hash ^ c) * 0x100000001b3ULL;
    // Sixteen hex digits and the terminator. The format pads with zeros, so the version has the
    // same length whatever the hash.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    EXPECT_EQ(page_script_version(), hex);

    EXPECT_NE(page_script_source().find(kPageScriptVersionPlaceholder), std::string_view::npos);
    EXPECT_EQ(page_script().find(kPageScriptVersionPlaceholder), std::string::npos);
    EXPECT_NE(page_script().find("'" + page_script_version() + "'"), std::string::npos);
    // The size works out when one placeholder is swapped for the 16 digits and nothing else
    // changes.
    EXPECT_EQ(page_script().size(), page_script_source().size() - kPageScriptVersionPlaceholder.size() + 16);
}

TEST(PageScriptText, CallExpressionsCarryOnlyJson) {
    const auto v = page_script_version();
    // The arguments are parsed and written again, which is why the spaces of the input are gone
    // from the expression. If the page holds no script, or one of another version, the expression
    // yields the marker that read_page_answer reports as missing.
    EXPECT_EQ(page_call_expression("snapshot", R"( {"format": "json"} )").value(),
              "((a) => (a && a.version === '" + v +
                  "') ? a.call(\"snapshot\", {\"format\":\"json\"}) : { __ov_page_missing: true })(window.__OrvanePage)");
    // Empty argument text stands for an empty object.
    EXPECT_EQ(page_call_expression("metrics", "").value(),
              "((a) => (a && a.version === '" + v + "') ? a.call(\"metrics\", {}) : { __ov_page_missing: true })(window.__OrvanePage)");
    // Whatever is not JSON never reaches the page.
    EXPECT_FALSE(page_call_expression("metrics", "{}); alert(1); ({").has_value());
    // The method name is written as a JSON string, so its quotes are escaped and cannot end the
    // literal; the raw sequence therefore does not appear.
    EXPECT_EQ(page_call_expression("x\"); alert(1); (\"", "{}").value().find("alert(1); (\","), std::string::npos);

    // The number 41 is passed as an argument to the script's function. The script text, and with
    // it the version, thus stays the same for every start value.
    const auto install = page_install_expression(41, "snapshot", "{}").value();
    EXPECT_EQ(install, "(() => {\nconst page = (\n" + page_script() + "\n)(41);\nreturn page.call(\"snapshot\", {});\n})()");
    EXPECT_EQ(page_script().find("__OrvanePageRefStart"), std::string::npos);
}

TEST(PageAnswers, AreCheckedBeforeTheyAreTrusted) {
    struct Case {
        const char* answer;
        bool ok;
        const char* kind;     // failures
        const char* message;  // failures
    };
    // The largest accepted refs_issued is 2^53 - 1 = 9007199254740991; one more is refused, as are
    // negative, quoted and absent counts. An ok that is not a boolean counts as failure. The kind
    // "script" comes back as "failed" with its message kept, while "stale_ref" keeps its kind.
    const Case cases[] = {
        {R"({"ok":true,"generation":"g1","refs_issued":0})", true, "", ""},
        {R"({"ok":true,"generation":"g1","refs_issued":9007199254740991})", true, "", ""},
        {R"({"ok":true,"generation":"g1","refs_issued":9007199254740992})", false, "failed",
         "the page script returned an invalid refs_issued"},
        {R"({"ok":true,"generation":"g1","refs_issued":18446744073709551615})", false, "failed",
         "the page script returned an invalid refs_issued"},
        {R"({"ok":true,"generation":"g1","refs_issued":-3})", false, "failed", "the page script returned an invalid refs_issued"},
        {R"({"ok":true,"generation":"g1","refs_issued":"4"})", false, "failed", "the page script returned an invalid refs_issued"},
        {R"({"ok":true,"generation":"g1"})", false, "failed", "the page script returned an invalid refs_issued"},
        {R"({"ok":true,"generation":7,"refs_issued":1})", false, "failed", "the page script returned an invalid generation"},
        {"null", false, "failed", "the page script returned no result"},
        {"[1]", false, "failed", "the page script returned no result"},
        {"not json", false, "failed", "the page script returned no result"},
        {R"({"ok":false,"generation":"g","error":{"kind":"script","message":"x is not defined"}})", false, "failed",
         "x is not defined"},
        {R"({"ok":false,"generation":"g","error":{}})", false, "failed", "the page script failed"},
        {R"({"ok":"yes","generation":"g","refs_issued":1})", false, "failed", "the page script failed"},
        {R"({"ok":false,"error":{"kind":"stale_ref","message":"m","reason":"unknown","ref":"e3"}})", false, "stale_ref", "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto answer = read_page_answer(c.answer);
        EXPECT_EQ(answer.ok, c.ok);
        // Even text that is not JSON is a failure, not a missing script; only the marker object
        // means missing.
        EXPECT_FALSE(answer.missing);
        if (c.ok) {
            EXPECT_FALSE(answer.error);
            EXPECT_EQ(answer.generation, "g1");
            continue;
        }
        // An ASSERT, since the following checks dereference the error.
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->kind, c.kind);
        EXPECT_EQ(answer.error->message, c.message);
        EXPECT_FALSE(answer.refs_issued);
    }
    // Index 14 is the last row, the stale_ref answer. A row inserted before it shifts this index.
    const auto stale = read_page_answer(cases[14].answer);
    // Members other than kind and message become details in the page's order. Values are kept as
    // JSON text, so a string still carries its quotes.
    EXPECT_EQ(stale.error->details, (std::vector<ActionDetail>{{"reason", "\"unknown\""}, {"ref", "\"e3\""}}));
    EXPECT_TRUE(read_page_answer(R"({"__ov_page_missing":true})").missing);

    // Console members are read entry by entry; what an entry lacks takes its default.
    const auto harvested = read_page_answer(
        R"({"ok":true,"generation":"g","refs_issued":2,"console":[{"seq":4,"level":"warn","text":"w","timestamp_ms":9},)"
        R"({"seq":"5","level":"log","text":"bad"},{"seq":6,"level":"log","text":"t"}],"console_url":"http://a/","console_dropped":1})");
    // A quoted seq of "5" is not converted: it becomes 0, and the entry is kept rather than
    // dropped. A missing timestamp stays empty so that the console store can supply one.
    EXPECT_EQ(harvested.console,
              (std::vector<PageConsoleEntry>{{4, "warn", "w", 9}, {0, "log", "bad", std::nullopt}, {6, "log", "t", std::nullopt}}));
    EXPECT_EQ(harvested.console_url, "http://a/");
    EXPECT_EQ(harvested.console_dropped, 1u);
    // The answer's own text keeps the page's member order.
    EXPECT_TRUE(harvested.json.starts_with(R"({"ok":true,"generation":"g","refs_issued":2,"console":)"));
}

TEST(AutomationRecords, ReadFromObjectsAndArrays) {
    // Members the record does not know, such as target, are ignored. The last two fields are
    // absent from the text and take their defaults.
    auto probe = read_probe(R"({"ok":true,"ref":"e3","rect":{"x":1,"y":2,"width":3,"height":4},"point":[2.5,4],"target":{}})");
    ASSERT_TRUE(probe) << probe.error().to_string();
    EXPECT_EQ(*probe, (Probe{"e3", {1, 2, 3, 4}, {2.5, 4}, std::nullopt, false}));
    auto check = read_check_state(R"({"ref":"e9","checked":false,"mixed":true})");
    ASSERT_TRUE(check);
    // "mixed" is not read either, so the last flag is false although the text says true.
    EXPECT_EQ(*check, (CheckState{"e9", false, false}));

    // Without kind and message the reader fills in the same defaults as for a page answer. All the
    // other members become details, a nested object as its raw text.
    auto failure = read_browser_action_error(R"({"reason":"removed","ref":"e2","target":{"ref":"e2"}})");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, "failed");
    EXPECT_EQ(failure->message, "the page script failed");
    EXPECT_EQ(failure->details, (std::vector<ActionDetail>{{"reason", "\"removed\""}, {"ref", "\"e2\""},
                                                            {"target", R"({"ref":"e2"})"}}));
    // Details are written back beside kind and message, not nested under a key of their own.
    EXPECT_EQ(browser_action_error_json(*failure),
              R"({"kind":"failed","message":"the page script failed","reason":"removed","ref":"e2","target":{"ref":"e2"}})");

    auto none = read_browser_element_info(R"({"exists":false,"visible":false,"enabled":false,"editable":false})");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, BrowserElementInfo{});
    // Optional members without a value are left out instead of being written as null.
    EXPECT_EQ(browser_element_info_json(*none),
              R"({"exists":false,"visible":false,"enabled":false,"editable":false})");
    BrowserElementInfo full{true, true, true, true, "hi", true, "v", false,
                            BrowserRect{1, 2, 3, 4, 4, 6, 2.5, 4, 800, 600}};
    // Writing and reading back must give an equal record with every optional member filled.
    auto again = read_browser_element_info(browser_element_info_json(full));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, full);

    EXPECT_EQ(element_target_json(ElementTarget{std::nullopt, "button", std::nullopt}), R"({"selector":"button"})");
    // Index 0 is a real choice and is written; only an absent index is omitted.
    EXPECT_EQ(element_target_json(ElementTarget{std::nullopt, "li", 0}), R"({"selector":"li","index":0})");
    EXPECT_EQ(read_element_target(R"({"ref":"e1"})").value(), (ElementTarget{"e1", std::nullopt, std::nullopt}));
}

TEST(AutomationRecords, RefuseWhatDoesNotFit) {
    struct Case {
        const char* which;
        const char* text;
        const char* error;
    };
    // The messages are compared word for word. A short array is told how many elements the struct
    // needs, while a long one gets a different text. In the last row the repeated field is
    // reported although required fields are missing too. The number 1 is not taken for a boolean.
    const Case cases[] = {
        {"probe", R"({"ref":"e1","rect":{"x":0,"y":0,"width":1,"height":1}})", "missing field `point`"},
        {"rect", "[1,2,3]", "invalid length 3, expected struct Rect with 4 elements"},
        {"rect", "[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
        {"rect", R"("r")", R"(invalid type: string "r", expected struct Rect)"},
        {"rect", R"({"x":"1","y":0,"width":0,"height":0})", R"(invalid type: string "1", expected f64)"},
        {"point", "[1]", "invalid length 1, expected struct Point with 2 elements"},
        {"point", "true", "invalid type: boolean `true`, expected struct Point"},
        {"probe", R"(["e1",[0,0,1,1]])", "invalid length 2, expected struct Probe with 5 elements"},
        {"probe", "7", "invalid type: integer `7`, expected struct Probe"},
        {"check", R"({"ref":"e1"})", "missing field `checked`"},
        {"check", "[]", "invalid length 0, expected struct CheckState with 3 elements"},
        {"check", R"({"ref":"e1","checked":1})", "invalid type: integer `1`, expected a boolean"},
        {"error", "5", "invalid type: integer `5`, expected struct BrowserActionError"},
        {"browser_rect", "[1,2,3,4,5,6,7,8,9]", "invalid length 9, expected struct BrowserRect with 10 elements"},
        {"browser_rect", "null", "invalid type: null, expected struct BrowserRect"},
        {"info", "[true]", "invalid length 1, expected struct BrowserElementInfo with 9 elements"},
        {"info", R"({"exists":true,"visible":true,"enabled":true})", "missing field `editable`"},
        {"info", R"({"exists":true,"exists":true})", "duplicate field `exists`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.which) + " " + c.text);
        const std::string which = c.which;
        std::optional<json::JsonError> error;
        // Generic because each reader returns its own result type. Copying the error out lets one
        // comparison serve all of them.
        auto take = [&](const auto& result) {
            if (!result) error = result.error();
        };
        // Each row selects one reader by name. A name that matches none leaves error empty, and
        // the assertion below stops the test.
        if (which == "probe") take(read_probe(c.text));
        if (which == "rect") take(read_rect(c.text));
        if (which == "point") take(read_point(c.text));
        if (which == "check") take(read_check_state(c.text));
        if (which == "error") take(read_browser_action_error(c.text));
        if (which == "browser_rect") take(read_browser_rect(c.text));
        if (which == "info") take(read_browser_element_info(c.text));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->to_string(), c.error);
    }
}

TEST(ElementTargets, TheThreeInputsMustFitTogether) {
    struct Case {
        std::optional<std::string> ref;
        std::optional<std::string> selector;
        std::optional<std::uint64_t> index;
        const char* error;  // nullptr: a target (or none)
    };
    // The order of checks shows in the second row: a ref with a selector is reported first, even
    // when an index is given too. An empty ref still counts as a ref, as the third row shows.
    const Case cases[] = {
        {"e5", "button", std::nullopt, "pass either a ref or a selector, not both"},
        {"e5", "button", 2, "pass either a ref or a selector, not both"},
        {"", "button", std::nullopt, "pass either a ref or a selector, not both"},
        {std::nullopt, std::nullopt, 0, "index needs a selector"},
        {"e5", std::nullopt, 0, "index applies to a selector, not a ref"},
        {std::nullopt, "li", 0, nullptr},
        {"e5", std::nullopt, std::nullopt, nullptr},
        {std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        auto result = resolve_element_target(c.ref, c.selector, c.index);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, BrowserErrorKind::Action);
            // The error's text is its kind, a colon and the message, while the action record keeps
            // the two apart.
            EXPECT_EQ(result.error().to_string(), std::string("usage: ") + c.error);
            EXPECT_EQ(result.error().action, (BrowserActionError{"usage", c.error, {}}));
            continue;
        }
        ASSERT_TRUE(result);
        // With no input at all the call succeeds and returns no target, which is different from an
        // error.
        if (!c.ref && !c.selector) {
            EXPECT_FALSE(*result);
            continue;
        }
        // The first dereference takes the value out of the result, the second takes the target out
        // of the optional.
        EXPECT_EQ(**result, (ElementTarget{c.ref, c.selector, c.index}));
    }
    // ref_details stores the ref as JSON text, hence the quotes inside the expected detail.
    auto error = action_error("stale_ref", std::string("ref e1 was removed"), ref_details("e1"));
    EXPECT_EQ(error.to_string(), "stale_ref: ref e1 was removed");
    EXPECT_EQ(error.action->details, (std::vector<ActionDetail>{{"ref", "\"e1\""}}));
}

TEST(ElementTargets, TrustedInputOutcomes) {
    using webview::WebViewInputError;
    // Three outcomes: true for delivered input, false when the web view does not support it, and
    // an Input error for any other failure. Unsupported is thus a normal answer the caller can act
    // on.
    EXPECT_EQ(trusted_input_result({}), true);
    EXPECT_EQ(trusted_input_result(std::unexpected(WebViewInputError{WebViewInputError::Kind::Unsupported, "pen", {}})),
              false);
    auto other = trusted_input_result(std::unexpected(WebViewInputError{WebViewInputError::Kind::Destroyed, "", {}}));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, BrowserErrorKind::Input);
    EXPECT_EQ(other.error().to_string(), "WebView destroyed during input handling");
}

TEST_F(PageRegistriesTest, DocumentRefsGiveTheNextStartAndTellOldRefs) {
    // A tab name is trimmed and lowercased to form the key. Text that is not a tab name is
    // returned as it is.
    EXPECT_EQ(tab_registry_key("  Tab-7 "), "tab-7");
    EXPECT_EQ(tab_registry_key("not a tab!"), "not a tab!");
    EXPECT_EQ(next_ref_start("tab-1"), 1u);

    // "TAB-1" and "tab-1" reach the same entry. Document a keeps 5, b ends at 9, so the next start
    // is 10.
    record_page_document("TAB-1", "a", 5);
    record_page_document("tab-1", "a", 3);  // a known document keeps its larger count
    record_page_document("tab-1", "b", 9);
    EXPECT_EQ(next_ref_start("tab-1"), 10u);
    // A document owns the refs above the previous document's count, up to its own: a has e1 to e5
    // and b has e6 to e9. So e4 is foreign to b and e7 is foreign to a. e0 and e10 lie outside
    // both ranges, and x4 is not a ref.
    EXPECT_TRUE(ref_of_other_document("tab-1", "b", "e4"));
    EXPECT_TRUE(ref_of_other_document("tab-1", "a", "e7"));
    EXPECT_FALSE(ref_of_other_document("tab-1", "a", "e0"));
    EXPECT_FALSE(ref_of_other_document("tab-1", "b", "e10"));
    EXPECT_FALSE(ref_of_other_document("tab-1", "b", "x4"));

    for (int i = 0; i < 10; ++i) record_page_document("tab-1", "g" + std::to_string(i), 20 + i);
    const auto documents = recorded_page_documents("tab-1");
    ASSERT_EQ(documents.size(), kMaxRecordedDocuments);
    // Twelve documents were recorded: a, b and g0 to g9. The oldest four fell out, which leaves g2
    // to g9.
    EXPECT_EQ(documents.front().generation, "g2");

    // Counts are capped where the page's numbers stop being exact.
    record_page_document("tab-2", "huge", UINT64_MAX);
    // The count is cut to kMaxRefsIssued before it is stored, so adding 1 cannot wrap round to 0.
    EXPECT_EQ(next_ref_start("tab-2"), kMaxRefsIssued + 1);
    // A new document's start: while a whole range fits the tab goes on; past
    // that it starts over at 1 and forgets its documents instead of running out.
    record_page_document("tab-3", "room", kMaxRefsIssued - kRefsPerDocument);
    // A range of kRefsPerDocument from this start ends exactly at kMaxRefsIssued, so it still
    // fits. With one more ref issued it does not, and the next claim starts over.
    EXPECT_EQ(claim_ref_start("tab-3"), kMaxRefsIssued + 1 - kRefsPerDocument);
    record_page_document("tab-3", "room", kMaxRefsIssued - kRefsPerDocument + 1);
    EXPECT_EQ(claim_ref_start("tab-3"), 1u);
    EXPECT_TRUE(recorded_page_documents("tab-3").empty());
    // A tab at the cap has no room left and starts over as well. The next line shows that the
    // claim itself records nothing: the start stays 1 until a document is recorded.
    EXPECT_EQ(claim_ref_start("tab-2"), 1u);
    EXPECT_EQ(next_ref_start("tab-2"), 1u);
    EXPECT_EQ(claim_ref_start("tab-new"), 1u);

    // Builds the error as the page words it, so each case below differs only in its ref.
    auto stale = [](const char* ref) {
        return BrowserActionError{"stale_ref", std::string("ref ") + ref + " was not issued by this document",
                                  {{"reason", "\"unknown\""}, {"ref", std::string("\"") + ref + "\""}}};
    };
    record_page_document("tab-4", "first", 3);   // e1 to e3
    record_page_document("tab-4", "second", 5);  // e4 and e5
    auto old_ref = stale("e2");
    // e2 lies in the first document's range, so it was issued before the navigation, and both
    // message and reason are changed to say so.
    reword_stale_ref("tab-4", "second", old_ref);
    EXPECT_EQ(old_ref.message, "ref e2 belongs to a previous document; the page navigated, take a new snapshot");
    EXPECT_EQ(*old_ref.detail("reason"), "\"navigated\"");
    auto never = stale("e9");
    // e9 is above every recorded count, so no document issued it and the error must stay exactly
    // as it was.
    reword_stale_ref("tab-4", "second", never);
    EXPECT_EQ(never, stale("e9"));

    // The result tells whether there was anything to remove. Afterwards the tab counts as unknown
    // and numbering begins at 1 again.
    EXPECT_TRUE(remove_document_refs("tab-1"));
    EXPECT_FALSE(remove_document_refs("tab-1"));
    EXPECT_EQ(next_ref_start("tab-1"), 1u);
}

TEST_F(PageRegistriesTest, ConsoleStoreKeepsTheNewest500AndSelects) {
    std::vector<PageConsoleEntry> entries;
    // The page's own seq values begin at 100 here to show that the store does not use them; it
    // numbers the entries itself from 1.
    for (int i = 0; i < 3; ++i) entries.push_back({std::uint64_t(100 + i), i == 1 ? "Error" : "warn", "t" + std::to_string(i), 50});
    entries.push_back({200, "error", "e", std::nullopt});
    // 1234 is the time for entries that carry none: the last entry gets it, the other three keep
    // 50.
    append_console_entries("tab-3", entries, "http://a/", 1234);

    auto all = select_console_entries("tab-3", std::nullopt, {});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], (CapturedConsoleEntry{"warn", "t0", "http://a/", 1, 50}));
    EXPECT_EQ(all[3], (CapturedConsoleEntry{"error", "e", "http://a/", 4, 1234}));
    // The limit counts entries, so two of the four come back.
    EXPECT_EQ(select_console_entries("tab-3", 2, {}).size(), 2u);
    const std::string levels[] = {"error", "warn"};
    const auto picked = select_console_entries("tab-3", std::nullopt, levels);
    // The levels select t0, t2 and e, in stored order, which puts t2 at index 1.
    ASSERT_EQ(picked.size(), 3u);  // "Error" is not "error"
    EXPECT_EQ(picked[1].text, "t2");

    // All 600 entries have the same seq and text, yet none is merged as a duplicate.
    std::vector<PageConsoleEntry> flood(600, PageConsoleEntry{1, "log", "x", 1});
    append_console_entries("tab-3", flood, std::nullopt, 0);
    all = select_console_entries("tab-3", std::nullopt, {});
    ASSERT_EQ(all.size(), kMaxCapturedConsoleEntries);
    // Four earlier entries and 600 new ones make 604 numbers. The newest 500 run from 105 to 604.
    EXPECT_EQ(all.front().seq, 105u);
    EXPECT_EQ(all.back().seq, 604u);

    // A clear empties the entries and the dropped count; numbering goes on.
    clear_console_capture("tab-3");
    auto cleared = read_console_capture("tab-3", std::nullopt, {});
    EXPECT_TRUE(cleared.entries.empty());
    EXPECT_EQ(cleared.dropped, 0u);
    // The last number survives the clear, so a reader that remembers it does not mistake new
    // entries for old ones; the next entry gets 605.
    EXPECT_EQ(cleared.last_seq, 604u);
    append_console_entries("tab-3", std::span(flood).first(1), std::nullopt, 0);
    EXPECT_EQ(select_console_entries("tab-3", std::nullopt, {}).front().seq, 605u);

    // Removing drops the tab's capture altogether, unlike a clear. Selecting from a tab without
    // one gives an empty list, not an error.
    EXPECT_TRUE(remove_console_capture("tab-3"));
    EXPECT_TRUE(select_console_entries("tab-3", std::nullopt, {}).empty());
}

}  // namespace
}  // namespace orvane::browser
