// Page automation on a real headless browser: tabs opened on loopback pages,
// then snapshots, waits, element information, the probe and settling, all
// through the tab's id as a control method would call them.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <array>
#include <chrono>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "browser_tab_fixture.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/page_script.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/webview/queries.h"
#include "orvane/webview/session.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;


// The heading and the button are in the markup, while the paragraph is added by a script after a
// 300 ms timer. A test can therefore read the page first and still have something to wait for.
// Targets that no route names get this page too.
constexpr std::string_view kLatePage = R"(<!doctype html><title>late</title>
<h1>Orders</h1><button id="go">Go</button>
<script>setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'arrived';
document.body.appendChild(p); }, 300);</script>)";

// The override sits on the one element, so "#still" keeps the browser's own measurement. The shift
// runs 1, 2, up to 6, then 0, so x goes from 11 to 16, back to 10, and round again. Two
// measurements in a row never agree, even at the wrap, where x jumps from 16 to 10.
constexpr std::string_view kMovingPage = R"(<!doctype html><title>moving</title>
<style>body { margin: 0 } button { position: absolute; width: 80px; height: 30px }</style>
<button id="still" style="left: 10px; top: 10px">Still</button>
<button id="moving" style="left: 10px; top: 60px">Moving</button>
<script>
// A hidden tab's timers and frames are throttled, so the box moves each time it
// is measured, by a few pixels, always over the button itself.
const m = document.getElementById('moving');
const measure = Element.prototype.getBoundingClientRect;
let shift = 0;
m.getBoundingClientRect = function () { const r = measure.call(this); shift = (shift + 1) % 7; return new DOMRect(r.x + shift, r.y, r.width, r.height); };
</script>)";

// A button that moves 7 px every 10 ms of the page's clock, wherever it is
// measured from, so only probes within the same 10 ms read the same place.
constexpr std::string_view kDriftingPage = R"(<!doctype html><title>drifting</title>
<style>body { margin: 0 } button { position: absolute; top: 10px; width: 80px; height: 30px }</style>
<button id="drifting" style="left: 10px">Drifting</button>
<script>
const d = document.getElementById('drifting');
const measure = Element.prototype.getBoundingClientRect;
d.getBoundingClientRect = function () {
  this.style.left = (10 + 7 * (Math.floor(performance.now() / 10) % 50)) + 'px';
  return measure.call(this);
};
</script>)";

// The elements differ in the one or two properties that decide visible, enabled and editable, and
// their ids are the selectors in the table of the element information test. "#text" holds line
// breaks and runs of spaces on purpose for the whitespace check, so reformatting this markup
// changes what is tested.
constexpr std::string_view kFieldsPage = R"(<!doctype html><title>fields</title>
<style>body { margin: 0 }</style>
<input id="check" type="checkbox"><textarea id="ro" readonly>r</textarea>
<div id="edit" contenteditable aria-disabled="true">editable</div>
<div id="faded" style="opacity: 0">faded</div><div id="hidden" style="visibility: hidden">hidden</div>
<div id="text">  Hello
   brave   new world </div><input id="empty">
<div id="below" style="position: absolute; top: 5000px">far</div>)";

// Both hosts get the same shadow tree, but only the first has a child to put in the slot, so the
// fallback is rendered once, in the second host. The script then nests 2000 divs and writes the
// words into the innermost one, which a reader must reach without running out of stack.
constexpr std::string_view kShownPage = R"(<!doctype html><title>shown</title>
<div id="host"><span>slotted words</span></div><div id="empty-host"></div>
<script>
for (const id of ['host', 'empty-host'])
  document.getElementById(id).attachShadow({ mode: 'open' }).innerHTML = '<p><slot>fallback words</slot></p>';
let el = document.body;
for (let i = 0; i < 2000; i++) { const d = document.createElement('div'); el.appendChild(d); el = d; }
el.textContent = 'the deepest words';
</script>)";

// Served as image/svg+xml, this makes the tab's document an SVG document with no HTML body, and
// its link gives it something a person could click.
constexpr std::string_view kSvgImage = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
<a href="/x"><rect width="100" height="50" fill="teal"/></a></svg>)";

// A script cannot type a path into a file input, but it may assign a file list taken from a
// DataTransfer. That yields a chosen file whose name contains double quotes, without touching the
// disk.
constexpr std::string_view kNamedFilePage = R"(<!doctype html><title>upload</title><input id="f" type="file" aria-label="File">
<script>const t = new DataTransfer(); t.items.add(new File(['x'], 'say "hi".txt'));
document.getElementById('f').files = t.files;</script>)";

// The checkbox is one transparent pixel, so a click meant for it has to go through its label. The
// button writes the event's isTrusted flag into its own text, which lets a test tell real input
// from an event dispatched by script.
constexpr std::string_view kFormPage = R"html(<!doctype html><title>form</title>
<style>body { margin: 0 } .quiet { position: absolute; opacity: 0; width: 1px; height: 1px }</style>
<textarea id="t"></textarea>
<input id="box" type="checkbox" class="quiet"><label for="box" id="agree">Agree</label>
<input type="radio" name="r" id="r1" checked><input type="radio" name="r" id="r2">
<button id="b" onclick="this.textContent = 'clicked ' + event.isTrusted">Press</button>)html";

// The raw string needs a delimiter of its own here, because the gradient's closing parenthesis is
// followed by a quote, which would end a plain R"( literal. The 20000 px height lies beyond the
// 16384 px cut, and the solid green box stands out from the red to blue background when a pixel is
// read back.
constexpr std::string_view kTallPage = R"html(<!doctype html><title>tall</title><style>body { margin: 0 }</style>
<div style="height: 20000px; background: linear-gradient(red, blue)"></div>
<div id="far" style="position: absolute; top: 3000px; left: 20px; width: 120px; height: 40px; background: green"></div>)html";

// The counterpart of the tall page: 20000 px wide, so the cut falls on the width instead of the
// height.
constexpr std::string_view kWidePage = R"html(<!doctype html><title>wide</title><style>body { margin: 0 }</style>
<div style="width: 20000px; height: 10px; background: teal"></div>)html";

// Sixty times wider than the cut, for checking that the reported page size stays the true one
// however much is cut away.
constexpr std::string_view kMillionWidePage = R"html(<!doctype html><title>million</title><style>body { margin: 0 }</style>
<div style="width: 1000000px; height: 10px; background: teal"></div>)html";

// A page that fixes the ref start a page script once read from the window
// before any script of ours runs.
constexpr std::string_view kLockedStartPage = R"(<!doctype html><title>locked</title>
<script>Object.defineProperty(window, '__OrvanePageRefStart', { value: 1, writable: false, configurable: false });</script>
<button id="evil" onclick="document.title = 'evil clicked'">Evil</button>)";

// A page with an instance of its own, of the right version, that claims every
// ref number there is; "__VERSION__" becomes the page script's version.
constexpr std::string_view kClaimingPage = R"(<!doctype html><title>claiming</title>
<script>
const claim = (op) => ({ ok: true, generation: 'claimed', refs_issued: Number.MAX_SAFE_INTEGER, url: location.href,
  title: 'claiming', truncated: false, node_count: 1, ref_count: 1, text: 'button "Mine" [ref=e9007199254740991]' });
Object.defineProperty(window, '__OrvanePage', { value: Object.freeze({ version: '__VERSION__', generation: 'claimed', call: claim }),
  writable: false, configurable: false });
</script><button>Mine</button>)";

// Picks a page by the request's exact target and answers 200 to everything, so a mistyped path in
// a test loads the late page instead of failing with a 404.
std::string serve_automation_pages(const std::string& head) {
    const auto target = ostrel::testing::parse_request_head(head).target;
    if (target == "/locked" || target == "/claiming") {
        // These two pages are copied into a string because the placeholder is replaced in place.
        std::string body(target == "/locked" ? kLockedStartPage : kClaimingPage);
        // 11 is the length of "__VERSION__". The locked page has no placeholder and passes through
        // unchanged. The replacement must come before the header is built, since Content-Length is
        // taken from the finished body.
        if (auto at = body.find("__VERSION__"); at != std::string::npos) body.replace(at, 11, page_script_version());
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    }
    // The content type decides the kind of document here: the same bytes sent as text/html would
    // be parsed into an HTML document, and the refusal of marks could not be tested.
    if (target == "/image.svg")
        return "HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml\r\nContent-Length: " + std::to_string(kSvgImage.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(kSvgImage);
    if (target == "/upload")
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kNamedFilePage.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(kNamedFilePage);
    // The chain ends in the late page, so a new page needs a branch here before its path serves
    // anything else.
    std::string_view body = target == "/moving"     ? kMovingPage
                            : target == "/drifting" ? kDriftingPage
                            : target == "/form"   ? kFormPage
                            : target == "/tall"   ? kTallPage
                            : target == "/wide"   ? kWidePage
                            : target == "/million" ? kMillionWidePage
                            : target == "/fields" ? kFieldsPage
                            : target == "/shown"  ? kShownPage
                                                  : kLatePage;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Adds a loopback server to the browser fixture. As a member of the derived class it is built
// after the base part and destroyed before it, so it is listening before a test body opens its
// first tab.
class AutomationChromium : public testing::BrowserTabChromium {
protected:
    // A tab on the page, once the page has loaded.
    std::string open_loaded(const std::string& path) {
        // The checks in this helper are EXPECT, because gtest's ASSERT macros return without a
        // value and cannot be used in a function that returns a string.
        auto tab = open_tab(server.origin() + path);
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a result that holds a value. The same pattern is used throughout the tests.
        EXPECT_TRUE(tab) << tab.error().to_string();
        // The empty string is the sign of failure, and callers test for it before they use the id.
        if (!tab) return {};
        // The tab's id exists before its web view can be found, so the lookup is repeated until it
        // succeeds or patience runs out.
        EXPECT_TRUE(ostrel::testing::eventually([&] { return find_tab_webview(*tab).has_value(); }, webview::testing::kPatience));
        // The blank first document is complete at once: wait for the page's own address first.
        auto there = wait_for_url(*tab, server.origin() + path, ostrel::testing::kWaitLimit, true);
        EXPECT_TRUE(there) << there.error().to_string();
        auto loaded = wait_for_condition(*tab, BrowserWaitCondition{}, ostrel::testing::kWaitLimit);
        // A failed wait is recorded, yet the id is still returned. A caller's check for an empty
        // id therefore catches only a tab that did not open; a page that did not load shows up as
        // a failed expectation from here.
        EXPECT_TRUE(loaded) << loaded.error().to_string();
        return *tab;
    }
    // The fields are positional: a ref such as "e1" comes first and the selector second. Here only
    // the selector is set.
    static ElementTarget css(std::string selector) { return ElementTarget{std::nullopt, std::move(selector), std::nullopt}; }

    ostrel::testing::LoopbackHttpServer server{serve_automation_pages};
};

TEST_F(AutomationChromium, ASnapshotThenASelectorWaitThatHoldsWithinASecond) {
    const auto tab = open_loaded("/late");
    ASSERT_FALSE(tab.empty());
    // Nothing below depends on whether the late paragraph is already there, so the first snapshot
    // may fall on either side of the 300 ms timer.
    auto snapshot = snapshot_tab(tab, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const std::string text = snapshot->get().at("text");
    EXPECT_NE(text.find("heading \"Orders\""), std::string::npos) << text;
    // The match stops before the number, so the test fixes that the button has a ref but not which
    // one.
    EXPECT_NE(text.find("button \"Go\" [ref=e"), std::string::npos) << text;
    EXPECT_EQ(snapshot->get().at("url"), server.origin() + "/late");

    BrowserWaitCondition late{BrowserWaitCondition::Kind::SelectorVisible, "#late", std::nullopt, false, std::nullopt};
    // The budget of one second leaves about 700 ms beyond the page's own timer. The result carries
    // the element that satisfied the condition, so its text can be checked without a second query.
    auto waited = wait_for_condition(tab, late, 1s);
    ASSERT_TRUE(waited) << waited.error().to_string();
    ASSERT_TRUE(waited->element);
    EXPECT_EQ(waited->element->text, "arrived");
    EXPECT_EQ(waited->current_url, server.origin() + "/late");

    // The same page again: an identical second snapshot answers "unchanged".
    SnapshotOptions since;
    since.since = "last";
    // A fresh baseline is needed here. The paragraph may have arrived after the first snapshot,
    // and a comparison with that one would then show a change; two snapshots taken after the wait
    // see the same content.
    ASSERT_TRUE(snapshot_tab(tab, {}));
    auto diff = snapshot_tab(tab, since);
    ASSERT_TRUE(diff) << diff.error().message;
    EXPECT_EQ(diff->get().at("diff").at("unchanged"), true);

    // After an action that leaves the document, settling snapshots the same document.
    auto generation = diff->get().at("generation").get<std::string>();
    // The generation taken from the last snapshot names the document the action started in. As the
    // page has not navigated, settling can compare with that document, which gives "unchanged" and
    // no "navigated" key.
    auto settled = finish_action(JsonValue(Json{{"trusted", true}}), tab, generation, true);
    ASSERT_TRUE(settled) << settled.error().to_string();
    EXPECT_EQ(settled->get().at("snapshot").at("diff").at("unchanged"), true);
    EXPECT_FALSE(settled->get().at("snapshot").contains("navigated"));

    // The page's own text.
    auto markdown = read_page_text(tab, {});
    ASSERT_TRUE(markdown) << markdown.error().message;
    // The h1 must come back as a Markdown heading, not just as its words.
    EXPECT_NE(markdown->get().at("markdown").get<std::string>().find("# Orders"), std::string::npos);
}

TEST_F(AutomationChromium, AMovingElementNeverStandsStillAndAStillOnePasses) {
    const auto tab = open_loaded("/moving");
    ASSERT_FALSE(tab.empty());
    auto still = wait_actionable(tab, css("#still"), ProbeAction::Click, 5s);
    ASSERT_TRUE(still) << still.error().to_string();
    // With the body margin at 0, the rect equals the button's CSS box. The point to click is its
    // centre: 10 + 80 / 2 = 50 and 10 + 30 / 2 = 25.
    EXPECT_EQ(still->rect, (Rect{10, 10, 80, 30}));
    EXPECT_EQ(still->point, (Point{50, 25}));

    // The budget is short because this wait is meant to run out: successive measurements of the
    // button always differ, so more time would not help.
    auto moving = wait_actionable(tab, css("#moving"), ProbeAction::Click, 500ms);
    ASSERT_FALSE(moving);
    const auto e = action_failure_kind(moving.error());
    EXPECT_EQ(e.code, "timeout");
    EXPECT_EQ(e.message, "element did not stop moving within 500ms");
    // The dump compares the keys in the order they were inserted, so reordering the fields of the
    // error data breaks this check even though the JSON means the same.
    EXPECT_EQ(e.data->get().dump(), R"({"timeout_ms":500,"kind":"timeout"})");

    // A zero budget still makes one probe, which is how the answer can name the missing element
    // instead of reporting a plain timeout.
    auto absent = wait_actionable(tab, css("#nothing"), ProbeAction::Click, 0ms);
    ASSERT_FALSE(absent);
    EXPECT_EQ(action_failure_kind(absent.error()).message, "no element matches #nothing (waited 0ms)");
    // "##" is not valid CSS. Waiting cannot mend a selector, so this is reported as a usage error
    // and not as a timeout, although the budget is five seconds.
    auto invalid = wait_actionable(tab, css("##"), ProbeAction::Click, 5s);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(action_failure_kind(invalid.error()).code, "usage");
}

// The pause before the last probe is cut to what is left of the budget; the
// last probe still comes a whole confirm gap after the one before it.
TEST_F(AutomationChromium, AnElementMovingEveryTenMillisecondsNeverPassesTheLastProbe) {
    const auto tab = open_loaded("/drifting");
    ASSERT_FALSE(tab.empty());
    // The steps of 10 and 15 ms vary how much budget is left when the last probe is due, which is
    // where a shortened gap would show. The button's path repeats after 50 steps of 10 ms; at 260
    // ms at most, the budgets stay well below those 500 ms, so it is not expected to come round to
    // the same place within a wait.
    for (const auto budget : {100ms, 110ms, 125ms, 140ms, 155ms, 170ms, 185ms, 200ms, 215ms, 230ms, 245ms, 260ms}) {
        SCOPED_TRACE(budget.count());
        auto moving = wait_actionable(tab, css("#drifting"), ProbeAction::Click, budget);
        // If the wait wrongly passes, the x value tells which step of the drift it was: x 94 is
        // step 12, since 10 + 7 * 12 = 94.
        ASSERT_FALSE(moving) << "stood still at x " << moving->rect.x;
        EXPECT_EQ(action_failure_kind(moving.error()).message,
                  "element did not stop moving within " + std::to_string(budget.count()) + "ms");
    }
}

// Entries lost for good are counted once: by the page when they went before
// the host took them, by the host when its own 500 push them out.
TEST_F(AutomationChromium, ConsoleEntriesLostOnceAreCountedOnce) {
    // Logs the numbered lines from first to last inclusive in one script. The closing 1 gives the
    // evaluation a plain value to return.
    const auto log = [](const std::string& tab, int from, int to) {
        return evaluate_in_tab(tab, "for (let i = " + std::to_string(from) + "; i <= " + std::to_string(to) +
                                        "; i++) console.log('line ' + i); 1");
    };
    const auto harvested_first = open_loaded("/late");
    ASSERT_FALSE(harvested_first.empty());
    // 500 lines just fill the buffer, so the read that follows must return them all with nothing
    // dropped.
    ASSERT_TRUE(log(harvested_first, 1, 500));
    auto first = read_tab_console(harvested_first, std::nullopt, {});
    ASSERT_EQ(first.entries.size(), 500u);
    EXPECT_EQ(first.dropped, 0u);
    ASSERT_TRUE(log(harvested_first, 501, 751));
    auto then = read_tab_console(harvested_first, std::nullopt, {});
    ASSERT_EQ(then.entries.size(), 500u);
    EXPECT_EQ(then.dropped, 251u);
    EXPECT_EQ(then.entries.front().text, "line 252");
    EXPECT_EQ(then.entries.back().text, "line 751");

    // The same 751 lines, but with no read in between, so the loss happens in the page before the
    // host has taken anything. The totals must match the first case; a loss counted on both sides
    // would show more than 251.
    const auto all_at_once = open_loaded("/late");
    ASSERT_FALSE(all_at_once.empty());
    ASSERT_TRUE(log(all_at_once, 1, 751));
    auto once = read_tab_console(all_at_once, std::nullopt, {});
    ASSERT_EQ(once.entries.size(), 500u);
    EXPECT_EQ(once.dropped, 251u);
    // The sequence ends at 500 although 751 lines were logged: lines the page lost before they
    // were taken use up no sequence number.
    EXPECT_EQ(once.last_seq, 500u);
    EXPECT_EQ(once.entries.front().text, "line 252");
}

// A condition script that takes four seconds cannot hold a 300 ms wait.
TEST_F(AutomationChromium, AWaitAnswersAtItsBudgetWhileItsCheckScriptStillRuns) {
    const auto tab = open_loaded("/late");
    ASSERT_FALSE(tab.empty());
    BrowserWaitCondition slow;
    slow.kind = BrowserWaitCondition::Kind::JsTrue;
    // The promise does resolve to true, but only after four seconds. A wait that sat through the
    // script would therefore succeed, and the check below would catch it.
    slow.text = "new Promise((done) => setTimeout(() => done(true), 4000))";
    // Waiting the script out would see it hold.
    auto waited = wait_for_condition(tab, slow, 300ms);
    ASSERT_FALSE(waited) << "the wait outlived its budget";
    EXPECT_EQ(waited.error().to_string(), "timed out after 300ms waiting for js returns true");

    // A quick script holds at its first check. Its budget is ample: a loaded
    // machine may take longer than a poll interval to answer any script.
    slow.text = "document.title === 'late'";
    auto at_once = wait_for_condition(tab, slow, 60s);
    ASSERT_TRUE(at_once) << at_once.error().to_string();
    // The script's own result is handed back as JSON, so a caller can read the value and not
    // merely learn that the condition held.
    EXPECT_EQ(at_once->value->get(), true);
}

TEST_F(AutomationChromium, ElementInformationReadsWhatThePageShows) {
    const auto tab = open_loaded("/fields");
    ASSERT_FALSE(tab.empty());
    struct Case {
        const char* selector;
        bool visible, enabled, editable;
    };
    // The flags are independent of each other. "#check" and "#ro" are enabled but take no typed
    // text, while "#edit" is editable although aria-disabled makes it not enabled. Zero opacity,
    // hidden visibility and a place 5000 px down, outside the viewport, each make an element not
    // visible.
    const Case cases[] = {
        {"#check", true, true, false}, {"#ro", true, true, false},    {"#edit", true, false, true},
        {"#faded", false, true, false}, {"#hidden", false, true, false}, {"#below", false, true, false},
        {"#empty", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto info = query_element(tab, c.selector, std::nullopt);
        ASSERT_TRUE(info) << info.error().to_string();
        EXPECT_TRUE(info->exists);
        EXPECT_EQ(info->visible, c.visible);
        EXPECT_EQ(info->enabled, c.enabled);
        EXPECT_EQ(info->editable, c.editable);
    }
    // A selector that matches nothing is an answer and not an error: the call succeeds with exists
    // false. The JSON then carries just the four flags, without text or value.
    auto none = query_element(tab, ".missing", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(browser_element_info_json(*none), R"({"exists":false,"visible":false,"enabled":false,"editable":false})");

    auto text = query_element(tab, "#text", std::nullopt);
    ASSERT_TRUE(text);
    // Runs of spaces and line breaks collapse to one space and the ends are trimmed, as the page
    // would show the text.
    EXPECT_EQ(text->text, "Hello brave new world");
    EXPECT_FALSE(text->value);  // a div has no value
    EXPECT_EQ(browser_element_info_json(*text).find("text_truncated"), std::string::npos);
    // The limit of 5 keeps exactly "Hello" and sets the flag, which the JSON leaves out when
    // nothing was cut.
    auto cut = query_element(tab, "#text", 5);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text, "Hello");
    EXPECT_TRUE(cut->text_truncated);
    // An empty field has a value, the empty string, which must stay distinct from the div above,
    // where there is no value at all.
    EXPECT_EQ(query_element(tab, "#empty", std::nullopt)->value, "");

    // Two spaces count as an empty selector and are refused with a message of their own, before
    // the case of a selector that does not parse.
    auto blank = query_element(tab, "  ", std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_NE(blank.error().to_string().find("selector must not be empty"), std::string::npos) << blank.error().to_string();
    auto invalid = query_element(tab, "a[", std::nullopt);
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().to_string().find("invalid selector: "), std::string::npos) << invalid.error().to_string();

    // A checkbox is never editable, so a wait for it runs out.
    BrowserWaitCondition editable{BrowserWaitCondition::Kind::SelectorEditable, "#check", std::nullopt, false, std::nullopt};
    EXPECT_EQ(wait_for_condition(tab, editable, 100ms).error().to_string(),
              "timed out after 100ms waiting for selector editable #check");
    // An element that exists but is fully transparent satisfies "hidden", and a budget of 0 ms is
    // enough because the condition holds at the first check.
    BrowserWaitCondition hidden{BrowserWaitCondition::Kind::SelectorHidden, "#faded", std::nullopt, false, std::nullopt};
    EXPECT_TRUE(wait_for_condition(tab, hidden, 0ms));
}

TEST_F(AutomationChromium, SnapshotsAndTextReadWhatIsShownEvenTwoThousandLevelsDown) {
    const auto tab = open_loaded("/shown");
    ASSERT_FALSE(tab.empty());
    auto snapshot = snapshot_tab(tab, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const std::string outline = snapshot->get().at("text");
    EXPECT_NE(outline.find("slotted words"), std::string::npos) << outline;
    // A slot shows its fallback only where nothing is slotted in.
    EXPECT_EQ(outline.find("fallback words"), outline.rfind("fallback words")) << outline;
    // On failure just the first 2000 characters are printed, since the outline of a tree this deep
    // can be very long.
    EXPECT_NE(outline.find("the deepest words"), std::string::npos) << outline.substr(0, 2000);

    TextOptions all;
    all.all = true;
    auto text = read_page_text(tab, all);
    ASSERT_TRUE(text) << text.error().message;
    const std::string markdown = text->get().at("markdown");
    EXPECT_NE(markdown.find("slotted words"), std::string::npos) << markdown;
    // The first and last position are equal when the words occur no more than once. If the filled
    // slot printed its fallback too, there would be two places and the comparison would fail.
    EXPECT_EQ(markdown.find("fallback words"), markdown.rfind("fallback words")) << markdown;
    EXPECT_NE(markdown.find("the deepest words"), std::string::npos) << markdown.substr(0, 2000);
}

TEST_F(AutomationChromium, MarksRefuseAnSvgDocumentAndFileNamesAreQuotedInTheOutline) {
    const auto image = open_loaded("/image.svg");
    ASSERT_FALSE(image.empty());
    // The page script is called directly, so its own refusal is tested and not one made earlier by
    // the screenshot path.
    auto marks = run_page_script(image, "marks", JsonValue(Json::object()));
    ASSERT_FALSE(marks);
    const auto e = action_failure_kind(marks.error());
    EXPECT_EQ(e.code, "unsupported");
    EXPECT_EQ(e.message, "marks need an HTML document");
    // Refusing must leave the document as it was, so no element for the marks may remain behind.
    EXPECT_EQ(evaluate_in_tab(image, "document.getElementsByTagName('orvane-page-marks').length")->get(), 0);

    const auto upload = open_loaded("/upload");
    ASSERT_FALSE(upload.empty());
    auto snapshot = snapshot_tab(upload, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const std::string outline = snapshot->get().at("text");
    // The file name appears as a quoted string in the outline, so its own quotes need backslashes;
    // left bare, they would end the string early.
    EXPECT_NE(outline.find(R"(: "say \"hi\".txt")"), std::string::npos) << outline;
}


// Runs one action through the same request a control method would fill in, with a budget of ten
// seconds, and leaves the other fields at their defaults.
std::expected<PageActionOutcome, BrowserError> act(const std::string& tab, PageAction action) {
    PageActionRequest request;
    request.tab_id = tab;
    request.action = std::move(action);
    request.timeout = 10s;
    return perform_page_action(request);
}

TEST_F(AutomationChromium, TypingAndClickingAreTrustedAndALineBreakIsOneEnter) {
    const auto tab = open_loaded("/form");
    ASSERT_FALSE(tab.empty());
    // ASCII as key events, the accented letters composed; composing and inserting must not write them twice.
    const std::string text = "H\xC3\xA9llo, w\xC3\xB6rld! (ok?)\r\nline 2";
    // The carriage return and line feed must become a single Enter. A textarea reports its line
    // breaks as "\n", so two breaks in the value below would mean that each character was pressed
    // on its own.
    auto typed = act(tab, PageAction{.kind = PageAction::Kind::Type, .target = css("#t"), .text = text});
    ASSERT_TRUE(typed) << typed.error().to_string();
    EXPECT_EQ((*typed->result)["trusted"], true);
    EXPECT_EQ(evaluate_in_tab(tab, "document.getElementById('t').value")->get(),
              "H\xC3\xA9llo, w\xC3\xB6rld! (ok?)\nline 2");

    auto clicked = act(tab, PageAction{.kind = PageAction::Kind::Click, .target = css("#b")});
    ASSERT_TRUE(clicked) << clicked.error().to_string();
    EXPECT_EQ((*clicked->result)["trusted"], true);
    // The page wrote this text in its click handler. A click dispatched by script would have left
    // "clicked false".
    EXPECT_EQ(evaluate_in_tab(tab, "document.getElementById('b').textContent")->get(), "clicked true");

    // The key name is given in lower case. Backspace removes the "2" and keeps the space before
    // it, which shows that the key landed at the end of the text although the button was clicked
    // in between.
    auto pressed = act(tab, PageAction{.kind = PageAction::Kind::Press, .target = css("#t"), .text = "backspace"});
    ASSERT_TRUE(pressed) << pressed.error().to_string();
    EXPECT_EQ(evaluate_in_tab(tab, "document.getElementById('t').value")->get(), "H\xC3\xA9llo, w\xC3\xB6rld! (ok?)\nline ");
}

// The ref numbers of the text's "[ref=eN]" marks.
std::vector<std::uint64_t> snapshot_refs(const std::string& text) {
    std::vector<std::uint64_t> refs;
    // 6 is the length of "[ref=e", so the number starts right after it, and stoull stops at the
    // closing bracket. The refs come back in the order of the text, which need not be ascending.
    for (auto at = text.find("[ref=e"); at != std::string::npos; at = text.find("[ref=e", at + 1))
        refs.push_back(std::stoull(text.substr(at + 6)));
    return refs;
}

TEST_F(AutomationChromium, APageCannotChooseItsRefNumbersOrClaimThoseOfLaterDocuments) {
    const auto tab = open_loaded("/form");
    ASSERT_FALSE(tab.empty());
    auto first = snapshot_tab(tab, {});
    ASSERT_TRUE(first) << first.error().message;
    const auto first_refs = snapshot_refs(first->get().at("text"));
    ASSERT_FALSE(first_refs.empty());
    // The tab is new, so its numbering starts at 1. The steps below rely on e1 belonging to this
    // first document.
    ASSERT_EQ(first_refs.front(), 1u);
    // The largest ref is what the next document must number after, wherever it stands in the
    // outline.
    const auto last_first = *std::max_element(first_refs.begin(), first_refs.end());

    // A page that locked the old start global still numbers after the previous
    // document, and that document's e1 never reaches its button.
    auto go = [&](const std::string& path) {
        // The address is changed from a timer, so the evaluation can return its 1 before the
        // navigation destroys the document it runs in.
        auto sent = evaluate_in_tab(tab, "(setTimeout(() => { location.href = '" + server.origin() + path + "'; }, 0), 1)");
        ASSERT_TRUE(sent) << sent.error().to_string();
        auto there = wait_for_url(tab, server.origin() + path, 30s, true);
        ASSERT_TRUE(there) << there.error().to_string();
    };
    go("/locked");
    auto locked = snapshot_tab(tab, {});
    ASSERT_TRUE(locked) << locked.error().message;
    const std::string locked_text = locked->get().at("text");
    // The numbering goes on without a gap: if the form's last ref were e6, the button "Evil" must
    // be e7. Had the page's locked value of 1 been used, it would be e1 and would collide with a
    // ref of the form.
    EXPECT_NE(locked_text.find("button \"Evil\" [ref=e" + std::to_string(last_first + 1) + "]"), std::string::npos)
        << locked_text;
    // The e1 used here was given out for the form page. It must be refused as stale instead of
    // being matched to whatever the new document holds.
    auto stale = act(tab, PageAction{.kind = PageAction::Kind::Click, .target = ElementTarget{"e1", std::nullopt, std::nullopt}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().action ? stale.error().action->kind : "", "stale_ref") << stale.error().to_string();
    // The button's handler would have changed the title, so an unchanged title shows that the
    // refused click did not reach it.
    EXPECT_EQ(evaluate_in_tab(tab, "document.title")->get(), "locked");

    // A page's own instance that claims every number is not believed, and the
    // tab's next document still snapshots, numbering after the last real ref.
    go("/claiming");
    auto claimed = snapshot_tab(tab, {});
    ASSERT_TRUE(claimed) << claimed.error().message;
    const std::string claimed_text = claimed->get().at("text");
    // This is Number.MAX_SAFE_INTEGER, the ref in the text that the page's own instance returns.
    // Its absence, together with the normal ref on "Mine" below, shows that the outline did not
    // come from the page.
    EXPECT_EQ(claimed_text.find("e9007199254740991"), std::string::npos) << claimed_text;
    EXPECT_NE(claimed_text.find("button \"Mine\" [ref=e"), std::string::npos) << claimed_text;
    // Believing the page's refs_issued would push the next start to about nine quadrillion and
    // leave the tab with no numbers to give. A start below four documents' worth shows that the
    // claim was left out of the count.
    EXPECT_LT(next_ref_start(tab), kRefsPerDocument * 4);
    go("/late");
    auto next = snapshot_tab(tab, {});
    ASSERT_TRUE(next) << next.error().message;
    const auto next_refs = snapshot_refs(next->get().at("text"));
    ASSERT_FALSE(next_refs.empty());
    // last_first + 1 was the ref of "Evil", so the late page must start beyond it, and the upper
    // bound shows that the claiming page did not shift the numbering either.
    EXPECT_GT(next_refs.front(), last_first + 1);
    EXPECT_LT(next_refs.front(), kRefsPerDocument * 4);
}

TEST_F(AutomationChromium, ATabWhoseRefNumbersRanOutNumbersItsNextDocumentFromOne) {
    const auto tab = open_loaded("/form");
    ASSERT_FALSE(tab.empty());
    // Records a made-up document that has used up the whole range, which puts the tab in its
    // worn-out state without issuing that many refs.
    record_page_document(tab, "worn", kMaxRefsIssued);
    auto snapshot = snapshot_tab(tab, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const auto refs = snapshot_refs(snapshot->get().at("text"));
    ASSERT_FALSE(refs.empty());
    EXPECT_EQ(refs.front(), 1u);
    // Starting again from 1 is useful only if the reused numbers resolve, so the last ref of the
    // new snapshot is clicked as proof.
    auto clicked = act(tab, PageAction{.kind = PageAction::Kind::Click,
                                       .target = ElementTarget{"e" + std::to_string(refs.back()), std::nullopt, std::nullopt}});
    EXPECT_TRUE(clicked) << clicked.error().to_string();
}

TEST_F(AutomationChromium, CheckReachesAHiddenBoxThroughItsLabelOnceAndRefusesToUncheckARadio) {
    const auto tab = open_loaded("/form");
    ASSERT_FALSE(tab.empty());
    auto check = [&](const char* selector, bool wanted) {
        return act(tab, PageAction{.kind = PageAction::Kind::Check, .target = css(selector), .checked = wanted});
    };
    auto checked = check("#box", true);
    ASSERT_TRUE(checked) << checked.error().to_string();
    // A reference into the result of the first check, which stays alive to the end of the test, so
    // its ref can still be compared after the second call.
    const Json& result = checked->result.get();
    EXPECT_EQ(result["checked"], true);
    EXPECT_EQ(result["changed"], true);
    EXPECT_EQ(result["trusted"], true);
    EXPECT_TRUE(result["generation"].is_string());
    // The page itself is asked, because a click that reached both the label and the box would
    // toggle it twice and leave it unchecked.
    EXPECT_EQ(evaluate_in_tab(tab, "document.getElementById('box').checked")->get(), true);

    auto again = check("#box", true);
    ASSERT_TRUE(again) << again.error().to_string();
    // The box is already in the wanted state, so nothing may be clicked: a second click would
    // clear it. The call still succeeds and names the same element by the same ref.
    EXPECT_EQ(again->result.get()["changed"], false);
    EXPECT_EQ(again->result.get()["ref"], result["ref"]);

    // "#r1" starts out checked, so this asks for a real change. Clicking a checked radio button
    // leaves it checked, hence a usage error at once instead of a click that achieves nothing.
    auto radio = check("#r1", false);
    ASSERT_FALSE(radio);
    const auto e = action_failure_kind(radio.error());
    EXPECT_EQ(e.code, "usage");
    EXPECT_EQ(e.message, "a radio button cannot be unchecked; check another one in its group");
}

TEST_F(AutomationChromium, FullPageScreenshotsAreCutAt16384EachWayAndAnElementIsCapturedWhereItIs) {
    // A PNG starts with 8 signature bytes, then the IHDR chunk's 4 byte length and 4 byte type.
    // Width and height follow at offsets 16 and 20, both big-endian, so 24 bytes are needed to
    // read them.
    auto png_size = [](const std::vector<std::uint8_t>& png) -> std::pair<std::uint32_t, std::uint32_t> {
        if (png.size() < 24) return {0, 0};
        auto be = [&](std::size_t at) {
            return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
                   std::uint32_t(png[at + 3]);
        };
        return {be(16), be(20)};
    };
    // The first pixel's colour: whatever a row's filter, the first pixel of the first row is stored as it is.
    auto first_pixel = [](const std::vector<std::uint8_t>& png) -> std::array<int, 3> {
        std::vector<std::uint8_t> idat;
        // Walks the chunks after the 8 byte signature. Each has 12 bytes around its data: length,
        // type and checksum. A chunk that claims more than the file holds ends the walk. The IDAT
        // parts are joined because they form one zlib stream that may be split anywhere.
        for (std::size_t at = 8; at + 12 <= png.size();) {
            const std::size_t length = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16) |
                                       (std::size_t(png[at + 2]) << 8) | std::size_t(png[at + 3]);
            if (at + 12 + length > png.size()) break;
            if (std::string_view(reinterpret_cast<const char*>(&png[at + 4]), 4) == "IDAT")
                idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
            at += 12 + length;
        }
        std::vector<std::uint8_t> row(16);
        uLongf size = row.size();
        // The 16 byte buffer is far too small for the image, so zlib normally reports a full
        // buffer, and that is accepted; only corrupt data is refused. Four bytes are needed:
        // row[0] is the filter type, and red, green and blue follow it.
        if (uncompress(row.data(), &size, idat.data(), idat.size()) == Z_DATA_ERROR || size < 4) return {-1, -1, -1};
        return {row[1], row[2], row[3]};
    };
    auto fixed_viewport = [](const std::string& tab) {
        auto view = find_tab_webview(tab);
        ASSERT_TRUE(view);
        // With a fixed viewport and a scale factor of 1, one CSS pixel is one image pixel. The
        // sizes below would otherwise depend on the machine's display scaling.
        auto set = webview::run_devtools_method(
            (*view)->address(), "Emulation.setDeviceMetricsOverride",
            nlohmann::ordered_json{{"width", 780}, {"height", 493}, {"deviceScaleFactor", 1}, {"mobile", false}});
        ASSERT_TRUE(set) << windows::to_string(set.error());
    };
    using Scope = ScreenshotScope::Kind;
    const auto tall = open_loaded("/tall");
    ASSERT_FALSE(tall.empty());
    fixed_viewport(tall);
    auto full = take_marked_screenshot(tall, {Scope::FullPage, {}}, false, 5s);
    ASSERT_TRUE(full) << full.error().message;
    // The page is as wide as the viewport less its scroll bar.
    const auto width = full->facts->at("page").at("width").get<std::uint32_t>();
    EXPECT_GT(width, 700u);
    // The facts give the true page height of 20000 together with "clipped", while the image itself
    // stops at 16384, so a caller can tell that something is missing.
    EXPECT_EQ(full->facts->dump(),
              R"({"clipped":true,"scope":"full_page","page":{"width":)" + std::to_string(width) + R"(,"height":20000}})");
    EXPECT_EQ(png_size(full->png), (std::pair<std::uint32_t, std::uint32_t>{width, 16384}));

    auto element = take_marked_screenshot(tall, {Scope::Element, css("#far")}, false, 5s);
    ASSERT_TRUE(element) << element.error().message;
    EXPECT_EQ(png_size(element->png), (std::pair<std::uint32_t, std::uint32_t>{120, 40}));
    // The clip is in document coordinates even though the page scrolled to the element.
    EXPECT_EQ(first_pixel(element->png), (std::array<int, 3>{0, 128, 0}));
    // The reported rect, unlike the clip, is relative to the viewport: after scrolling, the 40 px
    // box must lie wholly within the 493 px height, although it stands 3000 px down the page.
    const Json rect = element->facts->at("rect");
    EXPECT_GE(rect.at("y").get<double>(), 0);
    EXPECT_LE(rect.at("y").get<double>() + 40, 493);
    // The last argument but one asks for annotations. They go with the viewport only, so combining
    // them with an element is refused, and further down so is combining them with the full page.
    EXPECT_EQ(take_marked_screenshot(tall, {Scope::Element, css("#far")}, true, 5s).error().message,
              "annotated screenshots cover the viewport; drop the element");

    const auto wide = open_loaded("/wide");
    ASSERT_FALSE(wide.empty());
    fixed_viewport(wide);
    auto across = take_marked_screenshot(wide, {Scope::FullPage, {}}, false, 5s);
    ASSERT_TRUE(across) << across.error().message;
    EXPECT_EQ(across->facts->at("clipped"), true);
    EXPECT_EQ(across->facts->at("page").at("width"), 20000);
    // Only the width is checked, since the page's content is 10 px high and the image height
    // follows from the viewport.
    EXPECT_EQ(png_size(across->png).first, 16384u);
    EXPECT_EQ(take_marked_screenshot(wide, {Scope::FullPage, {}}, true, 5s).error().message,
              "annotated screenshots cover the viewport; drop full_page");

    const auto million = open_loaded("/million");
    ASSERT_FALSE(million.empty());
    auto cut = take_marked_screenshot(million, {Scope::FullPage, {}}, false, 5s);
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_EQ(cut->facts->at("clipped"), true);
    // The facts keep the full million even though less than two percent of it is in the image.
    EXPECT_EQ(cut->facts->at("page").at("width"), 1000000);
    EXPECT_EQ(png_size(cut->png).first, 16384u);
}

}  // namespace
}  // namespace orvane::browser
