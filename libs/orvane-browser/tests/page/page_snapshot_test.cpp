// The page script's calls, refs, snapshots and readable text on a real
// browser, checked against expected output kept in tests/page/data.
//
// Set OSTREL_UPDATE_PAGE_DATA=1 to write the actual output over the expected
// files (then read the diff before keeping it).
#include "page_fixture.h"

#include <cstdlib>

namespace orvane::browser::page_testing {
namespace {

// Runs during static initialization, so the environment is registered before any test starts.
// GoogleTest takes ownership and deletes it, and nothing reads the pointer, hence maybe_unused.
[[maybe_unused]] auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new BrowserWorldCleanup);

// Only the variable's presence counts: set to 0 or to an empty value, it still switches to
// writing.
bool updating() { return std::getenv("OSTREL_UPDATE_PAGE_DATA") != nullptr; }

// The last `count` lines of `text`.
std::string tail_lines(const std::string& text, std::size_t count) {
    // Walks back from the end, one newline per step. For "a\nb\nc" and count 2, at goes 5, 3, 1
    // and the result is "b\nc". Searching from at - 1 keeps a step from finding the same newline
    // again. With fewer lines than asked for, rfind gives npos and the whole text comes back. The
    // count must be at least 1, and a trailing newline would count as ending an empty last line.
    std::size_t at = text.size();
    for (std::size_t seen = 0; seen < count && at != std::string::npos && at > 0; ++seen) at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// Page addresses in expected output name the server "http://origin" (without_origin).
void expect_data_file(const std::string& file, const std::string& actual) {
    // Writing mode returns before the comparison, so this check cannot fail then; the callers'
    // other expectations still run.
    if (updating()) {
        // Binary here and in read_data_file, so that newlines are compared byte for byte on every
        // platform.
        std::ofstream(page_data_dir() / file, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, read_data_file(file)) << "expected output: " << file;
}

// One row of the snapshot table. The defaults describe a whole, untruncated snapshot whose node
// count is not checked, so plain rows give only the first three members.
struct SnapshotCase {
    const char* page;
    const char* args;
    const char* expected;     // data file
    std::size_t tail = 0;     // compare only the last lines (0: all)
    bool truncated = false;
    int node_count = -1;      // checked when not -1
};

// Runs each row through the page script and compares its nodes or its text with a data file. The
// limit rows keep just the last 3 lines of a long output: count=2100 must stop at 2000 nodes and
// report truncation.
TEST_F(PageScriptTest, SnapshotsMatchTheirExpectedOutput) {
    const SnapshotCase cases[] = {
        {"snapshot_basic.html", R"({})", "snapshot_basic.txt"},
        {"snapshot_basic.html", R"({"format":"json"})", "snapshot_basic.json"},
        {"snapshot_select.html", R"({})", "snapshot_select.txt"},
        {"snapshot_select.html", R"({"format":"json","root":{"selector":"select"}})", "snapshot_select.json"},
        {"snapshot_limits.html", R"({})", "snapshot_long_line.txt"},
        {"snapshot_limits.html?count=2100&kind=hr", R"({})", "snapshot_max_nodes.tail.txt", 3, true, 2000},
        {"snapshot_limits.html?count=1000&kind=p", R"({})", "snapshot_max_chars.tail.txt", 3, true},
        {"snapshot_limits.html?count=3&kind=p", R"({"max_chars":10})", "snapshot_max_chars_10.txt", 0, true},
        {"snapshot_basic.html", R"({"root":{"selector":"form"},"max_text":8})", "snapshot_form_root.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.args);
        // The expected files contain ref numbers, so every row needs a tab whose numbering starts
        // at e1 again. This has to come before the first call on the page, since that call claims
        // the tab's next number when it installs the script.
        new_tab();
        open(c.page);
        auto result = ok("snapshot", Ordered::parse(c.args));
        EXPECT_EQ(result["truncated"], c.truncated);
        if (c.node_count >= 0) {
            EXPECT_EQ(result["node_count"], c.node_count);
        }
        // Tested with contains, because operator[] on this non-const object would insert a null
        // member. The JSON is ordered, so a change in the page's member order shows up in the dump
        // as well.
        if (result.contains("nodes")) {
            expect_data_file(c.expected, without_origin(result["nodes"].dump(2) + "\n"));
            continue;
        }
        const auto text = result["text"].get<std::string>();
        expect_data_file(c.expected, without_origin((c.tail ? tail_lines(text, c.tail) : text) + "\n"));
        // The dot at the end of the prefix keeps snapshot_max_chars_10.txt out, which has its own
        // limit of 10.
        if (std::string(c.expected).starts_with("snapshot_max_chars.")) {
            // The last line is left out of the limit. The 1 added below is for the newline that
            // ended the body, so body and newline together may take 40000 characters.
            const auto body = text.substr(0, text.rfind('\n'));
            EXPECT_LE(body.size() + 1, 40000u);  // ASCII page: bytes are characters
        }
    }
}

TEST_F(PageScriptTest, ResultsCarryTheirMembersInOrder) {
    open("snapshot_basic.html");
    ok("console");  // takes the page's own load errors
    // The format "both" puts text and nodes into one answer, so a single key list covers the two.
    auto result = ok("snapshot", {{"format", "both"}});
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    const std::vector<std::string> expected{"ok",        "generation", "refs_issued", "url",  "title", "truncated",
                                            "node_count", "ref_count",  "viewport",    "text", "nodes", "console_dropped"};
    // Comparing vectors makes an extra, missing or moved member fail, which looking members up by
    // name would not.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(result["url"], url("snapshot_basic.html"));
    EXPECT_EQ(result["title"], "Basic");
    EXPECT_EQ(result["viewport"], Ordered::parse(R"({"width":800,"height":600,"scroll_x":0,"scroll_y":0,"device_pixel_ratio":1})"));
    // Up to 8 random base-36 digits (fewer when the number is short), then 4 of the time.
    const auto generation = result["generation"].get<std::string>();
    // The bounds are 1 + 4 and 8 + 4 characters.
    EXPECT_GE(generation.size(), 5u);
    EXPECT_LE(generation.size(), 12u);
    EXPECT_EQ(generation.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);

    auto metrics = ok("metrics");
    keys.clear();
    for (const auto& [key, value] : metrics.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "generation", "refs_issued", "width", "height", "viewport_width",
                                              "viewport_height", "scroll_x", "scroll_y", "device_pixel_ratio",
                                              "console_dropped"}));
    EXPECT_EQ(metrics["viewport_width"], 800);
    // Far above the 600 of the viewport, so height must measure the document and not the visible
    // part.
    EXPECT_GT(metrics["height"].get<double>(), 2000);
}

TEST_F(PageScriptTest, RefsContinueTheTabsNumbering) {
    // Makes the tab look as if an earlier document had issued e1 to e40. The new document must
    // then start at e41.
    record_page_document(tab, "earlier", 40);
    open("snapshot_basic.html");
    auto metrics = call("metrics");
    ASSERT_TRUE(metrics.ok);
    // The new document has issued nothing yet; its count starts at the 40 already used, one below
    // its first ref.
    EXPECT_EQ(metrics.refs_issued, 40u);
    // The install form must leave no global holding the start number behind.
    EXPECT_EQ(js("typeof window.__OrvanePageRefStart"), "undefined");
    auto snapshot = ok("snapshot");
    EXPECT_NE(snapshot["text"].get<std::string>().find("[ref=e41]"), std::string::npos);
    EXPECT_EQ(js("window.__OrvanePage.version"), page_script_version());
    // The object is frozen and kept out of enumeration.
    EXPECT_EQ(js("Object.isFrozen(window.__OrvanePage) && !Object.keys(window).includes('__OrvanePage')"), true);
}

TEST_F(PageScriptTest, RefNumbersStopAtTheLastExactNumberWithoutRepeatingAndTheNextDocumentStartsAgain) {
    open("snapshot_basic.html");
    // A document given the last exact number as its start.
    auto installed = evaluate(page_install_expression(kMaxRefsIssued, "metrics", "{}").value());
    ASSERT_TRUE(installed.refs_issued);
    EXPECT_EQ(*installed.refs_issued, kMaxRefsIssued - 1);
    // The first element takes the last number; the next one finds none left.
    auto used_up = failure("snapshot", Ordered::object());
    EXPECT_EQ(used_up.kind, "failed");
    EXPECT_EQ(used_up.message, "this document has used up its ref numbers");
    // The failed snapshot recorded no refs, because call() skips that step for an answer with an
    // error. This successful call is what brings the used-up count into the tab's records, which
    // next_ref_start reads below.
    EXPECT_EQ(call("metrics").refs_issued, kMaxRefsIssued);
    const auto last = "e" + std::to_string(kMaxRefsIssued);
    // The last number was really given to an element before the snapshot failed, and that ref
    // still works.
    ok("focus", {{"target", {{"ref", last}}}});
    EXPECT_EQ(js("document.activeElement.textContent"), "Home");
    EXPECT_EQ(next_ref_start(tab), kMaxRefsIssued + 1);

    // The tab's numbers are used up, yet its next document gets refs again, from e1.
    open("snapshot_basic.html");
    auto again = ok("snapshot");
    EXPECT_NE(again["text"].get<std::string>().find("[ref=e1]"), std::string::npos) << again["text"];
    EXPECT_LT(next_ref_start(tab), 100u);
    // The used-up document's last ref must no longer count as one of the tab's earlier refs, now
    // that numbering has restarted.
    EXPECT_FALSE(ref_of_other_document(tab, again["generation"].get<std::string>(), last));
}

TEST_F(PageScriptTest, StaleRefsAndMissingElementsFailWithTheirTexts) {
    open("snapshot_basic.html");
    ok("snapshot");
    // An element that left the page: "removed", and then its ref is forgotten.
    ASSERT_EQ(js("document.querySelector('h1').remove(), 1"), 1);
    auto removed = failure("focus", {{"target", {{"ref", "e4"}}}});
    EXPECT_EQ(removed.kind, "stale_ref");
    EXPECT_EQ(removed.message, "ref e4 was removed from the page");
    // Details hold JSON text, so a string value carries its quotes.
    EXPECT_EQ(*removed.detail("reason"), "\"removed\"");
    auto forgotten = failure("focus", {{"target", {{"ref", "e4"}}}});
    EXPECT_EQ(forgotten.message, "ref e4 was not issued by this document");
    EXPECT_EQ(*forgotten.detail("reason"), "\"unknown\"");

    // A ref of the previous document of the tab: the page navigated.
    open("snapshot_basic.html");
    // This call installs the script in the new document, which never issued e2. The "navigated"
    // wording comes from reword_stale_ref in call(), which works from the tab's records.
    auto navigated = failure("focus", {{"target", {{"ref", "e2"}}}});
    EXPECT_EQ(navigated.kind, "stale_ref");
    EXPECT_EQ(navigated.message, "ref e2 belongs to a previous document; the page navigated, take a new snapshot");
    EXPECT_EQ(*navigated.detail("reason"), "\"navigated\"");
    EXPECT_EQ(*navigated.detail("ref"), "\"e2\"");
    // A number no document of the tab issued stays unknown.
    auto unknown = failure("focus", {{"target", {{"ref", "e999"}}}});
    EXPECT_EQ(unknown.message, "ref e999 was not issued by this document");

    struct Case {
        const char* args;
        const char* kind;
        const char* message;
        const char* details;  // the expected details as a JSON object
    };
    const Case cases[] = {
        {R"({"target":{"selector":".missing"}})", "not_found", "no element matches .missing",
         R"({"selector":".missing","count":0,"index":0})"},
        {R"({"target":{"selector":"ol li","index":3}})", "not_found", "no element matches ol li",
         R"({"selector":"ol li","count":2,"index":3})"},
        {R"({"target":"h1"})", "usage", "target must be { ref } or { selector }", "{}"},
        {R"({"target":{"ref":"e1","selector":"a"}})", "usage", "pass exactly one of ref or selector", "{}"},
        {R"({"target":{"selector":"  "}})", "usage", "pass exactly one of ref or selector", "{}"},
        {R"({"target":{"selector":"a[["}})", "usage",
         "invalid selector: Failed to execute 'querySelectorAll' on 'Document': 'a[[' is not a valid selector.", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // With two matches and index 3 the message is the same as for no match at all; the count
        // in the details tells the two apart.
        auto error = failure("focus", Ordered::parse(c.args));
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.message, c.message);
        Ordered details = Ordered::object();
        // Each detail is a name with JSON text, so the values are parsed back into one object. An
        // error without details gives {}, which the usage rows expect.
        for (const auto& d : error.details) details[d.name] = Ordered::parse(d.value_json);
        EXPECT_EQ(details, Ordered::parse(c.details));
    }
    auto unknown_op = call("nope");
    EXPECT_FALSE(unknown_op.ok);
    EXPECT_EQ(unknown_op.error->message, "unknown page op: nope");
    EXPECT_FALSE(fields(unknown_op).contains("console_dropped"));
}

TEST_F(PageScriptTest, AnswersOfAReplacedPageObjectAreNotTrusted) {
    open("snapshot_basic.html");
    ok("metrics");
    // Puts a fake page object in place that carries the current version, so it passes for the
    // installed script. It is configurable so that the next row can define it again, and the
    // parentheses around the answer keep an object literal from being read as a function body.
    auto replace = [&](const std::string& answer) {
        js("Object.defineProperty(window, '__OrvanePage', {configurable: true, value: {version: '" +
           page_script_version() + "', call: () => (" + answer + ")}}), 1");
    };
    // 9007199254740992 is 2 to the power 53, just above JavaScript's largest safe integer.
    // Negative, fractional and generation-less answers are refused too.
    const std::pair<std::string, std::string> cases[] = {
        {"5", "the page script returned no result"},
        {"{ok: true, generation: 'g', refs_issued: 9007199254740992}", "the page script returned an invalid refs_issued"},
        {"{ok: true, generation: 'g', refs_issued: -1}", "the page script returned an invalid refs_issued"},
        {"{ok: true, generation: 'g', refs_issued: 1.5}", "the page script returned an invalid refs_issued"},
        {"{ok: true, refs_issued: 3}", "the page script returned an invalid generation"},
        {"{ok: false, generation: 'g', error: {kind: 'script', message: 'boom'}}", "boom"},
        {"{ok: false, generation: 'g', error: 7}", "the page script failed"},
    };
    for (const auto& [answer, message] : cases) {
        SCOPED_TRACE(answer);
        replace(answer);
        auto result = call("metrics");
        EXPECT_FALSE(result.ok);
        ASSERT_TRUE(result.error);
        // The kind is "failed" even where the fake says "script"; only its message comes through,
        // and an error that is not an object gets a general text.
        EXPECT_EQ(result.error->kind, "failed");
        EXPECT_EQ(result.error->message, message);
    }
    // Nothing the fake said reached the tab's ref numbering.
    EXPECT_LT(next_ref_start(tab), 100u);
}

TEST_F(PageScriptTest, ConsoleEntriesTravelWithAnswersIntoTheTabsStore) {
    open("snapshot_basic.html");
    ok("console");
    // Serves as the cursor for the selections below: entries are numbered from 1, so the size
    // equals the last number stored so far, and the second new entry gets before + 2.
    const auto before = select_console_entries(tab, std::nullopt, {}).size();  // the page's own load errors
    js("console.log('one'), console.error('two'), 1");
    auto answer = call("console");
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.console.size(), 2u);
    EXPECT_EQ(answer.console[0].level, "log");
    EXPECT_EQ(answer.console[1].text, "two");
    EXPECT_EQ(answer.console_url, url("snapshot_basic.html"));
    // The cursor moved: the next answer carries nothing new.
    EXPECT_TRUE(call("console").console.empty());

    auto stored = select_console_entries(tab, before, {});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].seq, before + 2);
    EXPECT_EQ(stored[1].text, "two");
    EXPECT_EQ(stored[1].url, url("snapshot_basic.html"));
    EXPECT_GT(stored[1].timestamp_ms, 0u);
    // Of the two new entries only console.error's has this level.
    const std::string errors[] = {"error"};
    EXPECT_EQ(select_console_entries(tab, before, errors).size(), 1u);
}

TEST_F(PageScriptTest, SnapshotDiffsAgainstTheLastSnapshotOfItsScope) {
    open("snapshot_basic.html");
    // With nothing to compare against, the answer gives a null diff with a reason, and still the
    // whole text. It also becomes the base for the next call.
    auto first = ok("snapshot", {{"since", "last"}});
    EXPECT_TRUE(first["diff"].is_null());
    EXPECT_EQ(first["diff_reason"], "no_previous_snapshot");
    EXPECT_TRUE(first.contains("text"));

    auto same = ok("snapshot", {{"since", "last"}});
    EXPECT_EQ(same["diff"], Ordered::parse(R"({"unchanged":true,"added":0,"removed":0,"text":""})"));
    EXPECT_FALSE(same.contains("text"));

    // The heading keeps its element and so its ref e4, which makes the diff one line out and one
    // line in. Asking for "full" brings the text along with the diff.
    js("document.querySelector('h1').textContent = 'Hello', 1");
    auto changed = ok("snapshot", {{"since", "last"}, {"full", true}});
    EXPECT_EQ(changed["diff"]["text"], "- - heading \"Welcome\" [ref=e4] [level=1]\n+ - heading \"Hello\" [ref=e4] [level=1]");
    EXPECT_TRUE(changed.contains("text"));

    // Another root is another scope, so the whole-page snapshots above are not its base.
    auto other_root = ok("snapshot", {{"since", "last"}, {"root", {{"selector", "form"}}}});
    EXPECT_EQ(other_root["diff_reason"], "no_previous_snapshot");
}

// One row of the readable-text table; total_chars is checked only when it is not -1.
struct TextCase {
    const char* page;
    const char* args;
    const char* expected;
    bool truncated = false;
    int total_chars = -1;
};

TEST_F(PageScriptTest, ReadableTextMatchesItsExpectedMarkdown) {
    const TextCase cases[] = {
        {"text_article.html", R"({})", "text_article.md"},
        {"text_article.html", R"({"all":true})", "text_article_all.md"},
        {"text_article.html", R"({"target":{"selector":"table"}})", "text_table.md"},
        {"text_articles.html", R"({})", "text_articles.md"},
        {"text_long.html", R"({"max_chars":100})", "text_long_100.md", true, 868},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.args);
        open(c.page);
        auto result = ok("text", Ordered::parse(c.args));
        expect_data_file(c.expected, without_origin(result["markdown"].get<std::string>() + "\n"));
        EXPECT_EQ(result["truncated"], c.truncated);
        // The long page cut at 100 characters still reports 868, so the total measures the text
        // before the cut.
        if (c.total_chars >= 0) {
            EXPECT_EQ(result["total_chars"], c.total_chars);
        }
    }
}

}  // namespace
}  // namespace orvane::browser::page_testing
