// Page automation on a real headless browser: tabs opened on loopback pages,
// then snapshots, waits, element information, the probe and settling, all
// through the tab's id as a control method would call them.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "browser_tab_fixture.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;


constexpr std::string_view kLatePage = R"(<!doctype html><title>late</title>
<h1>Orders</h1><button id="go">Go</button>
<script>setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'arrived';
document.body.appendChild(p); }, 300);</script>)";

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

constexpr std::string_view kFieldsPage = R"(<!doctype html><title>fields</title>
<style>body { margin: 0 }</style>
<input id="check" type="checkbox"><textarea id="ro" readonly>r</textarea>
<div id="edit" contenteditable aria-disabled="true">editable</div>
<div id="faded" style="opacity: 0">faded</div><div id="hidden" style="visibility: hidden">hidden</div>
<div id="text">  Hello
   brave   new world </div><input id="empty">
<div id="below" style="position: absolute; top: 5000px">far</div>)";

constexpr std::string_view kShownPage = R"(<!doctype html><title>shown</title>
<div id="host"><span>slotted words</span></div><div id="empty-host"></div>
<script>
for (const id of ['host', 'empty-host'])
  document.getElementById(id).attachShadow({ mode: 'open' }).innerHTML = '<p><slot>fallback words</slot></p>';
let el = document.body;
for (let i = 0; i < 2000; i++) { const d = document.createElement('div'); el.appendChild(d); el = d; }
el.textContent = 'the deepest words';
</script>)";

constexpr std::string_view kSvgImage = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
<a href="/x"><rect width="100" height="50" fill="teal"/></a></svg>)";

constexpr std::string_view kNamedFilePage = R"(<!doctype html><title>upload</title><input id="f" type="file" aria-label="File">
<script>const t = new DataTransfer(); t.items.add(new File(['x'], 'say "hi".txt'));
document.getElementById('f').files = t.files;</script>)";

std::string serve_automation_pages(const std::string& head) {
    const auto target = ostrel::testing::parse_request_head(head).target;
    if (target == "/image.svg")
        return "HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml\r\nContent-Length: " + std::to_string(kSvgImage.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(kSvgImage);
    if (target == "/upload")
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kNamedFilePage.size()) +
               "\r\nConnection: close\r\n\r\n" + std::string(kNamedFilePage);
    std::string_view body = target == "/moving" ? kMovingPage
                            : target == "/fields" ? kFieldsPage
                            : target == "/shown"  ? kShownPage
                                                  : kLatePage;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

class AutomationChromium : public testing::BrowserTabChromium {
protected:
    // A tab on the page, once the page has loaded.
    std::string open_loaded(const std::string& path) {
        auto tab = open_tab(server.origin() + path);
        EXPECT_TRUE(tab) << tab.error().to_string();
        if (!tab) return {};
        EXPECT_TRUE(ostrel::testing::eventually([&] { return find_tab_webview(*tab).has_value(); }, webview::testing::kPatience));
        // The blank first document is complete at once: wait for the page's own address first.
        auto there = wait_for_url(*tab, server.origin() + path, 30s, true);
        EXPECT_TRUE(there) << there.error().to_string();
        auto loaded = wait_for_condition(*tab, BrowserWaitCondition{}, 30s);
        EXPECT_TRUE(loaded) << loaded.error().to_string();
        return *tab;
    }
    static ElementTarget css(std::string selector) { return ElementTarget{std::nullopt, std::move(selector), std::nullopt}; }

    ostrel::testing::LoopbackHttpServer server{serve_automation_pages};
};

TEST_F(AutomationChromium, ASnapshotThenASelectorWaitThatHoldsWithinASecond) {
    const auto tab = open_loaded("/late");
    ASSERT_FALSE(tab.empty());
    auto snapshot = snapshot_tab(tab, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const std::string text = snapshot->get().at("text");
    EXPECT_NE(text.find("heading \"Orders\""), std::string::npos) << text;
    EXPECT_NE(text.find("button \"Go\" [ref=e"), std::string::npos) << text;
    EXPECT_EQ(snapshot->get().at("url"), server.origin() + "/late");

    BrowserWaitCondition late{BrowserWaitCondition::Kind::SelectorVisible, "#late", std::nullopt, false};
    auto waited = wait_for_condition(tab, late, 1s);
    ASSERT_TRUE(waited) << waited.error().to_string();
    ASSERT_TRUE(waited->element);
    EXPECT_EQ(waited->element->text, "arrived");
    EXPECT_EQ(waited->current_url, server.origin() + "/late");

    // The same page again: an identical second snapshot answers "unchanged".
    SnapshotOptions since;
    since.since = "last";
    ASSERT_TRUE(snapshot_tab(tab, {}));
    auto diff = snapshot_tab(tab, since);
    ASSERT_TRUE(diff) << diff.error().message;
    EXPECT_EQ(diff->get().at("diff").at("unchanged"), true);

    // After an action that leaves the document, settling snapshots the same document.
    auto generation = diff->get().at("generation").get<std::string>();
    auto settled = finish_action(JsonValue(Json{{"trusted", true}}), tab, generation, true);
    ASSERT_TRUE(settled) << settled.error().to_string();
    EXPECT_EQ(settled->get().at("snapshot").at("diff").at("unchanged"), true);
    EXPECT_FALSE(settled->get().at("snapshot").contains("navigated"));

    // The page's own text.
    auto markdown = read_page_text(tab, {});
    ASSERT_TRUE(markdown) << markdown.error().message;
    EXPECT_NE(markdown->get().at("markdown").get<std::string>().find("# Orders"), std::string::npos);
}

TEST_F(AutomationChromium, AMovingElementNeverStandsStillAndAStillOnePasses) {
    const auto tab = open_loaded("/moving");
    ASSERT_FALSE(tab.empty());
    auto still = wait_actionable(tab, css("#still"), ProbeAction::Click, 5s);
    ASSERT_TRUE(still) << still.error().to_string();
    EXPECT_EQ(still->rect, (Rect{10, 10, 80, 30}));
    EXPECT_EQ(still->point, (Point{50, 25}));

    auto moving = wait_actionable(tab, css("#moving"), ProbeAction::Click, 500ms);
    ASSERT_FALSE(moving);
    const auto e = action_failure_kind(moving.error());
    EXPECT_EQ(e.code, "timeout");
    EXPECT_EQ(e.message, "element did not stop moving within 500ms");
    EXPECT_EQ(e.data->get().dump(), R"({"timeout_ms":500,"kind":"timeout"})");

    auto absent = wait_actionable(tab, css("#nothing"), ProbeAction::Click, 0ms);
    ASSERT_FALSE(absent);
    EXPECT_EQ(action_failure_kind(absent.error()).message, "no element matches #nothing (waited 0ms)");
    auto invalid = wait_actionable(tab, css("##"), ProbeAction::Click, 5s);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(action_failure_kind(invalid.error()).code, "usage");
}

TEST_F(AutomationChromium, ElementInformationReadsWhatThePageShows) {
    const auto tab = open_loaded("/fields");
    ASSERT_FALSE(tab.empty());
    struct Case {
        const char* selector;
        bool visible, enabled, editable;
    };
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
    auto none = query_element(tab, ".missing", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(browser_element_info_json(*none), R"({"exists":false,"visible":false,"enabled":false,"editable":false})");

    auto text = query_element(tab, "#text", std::nullopt);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "Hello brave new world");
    EXPECT_FALSE(text->value);  // a div has no value
    EXPECT_EQ(browser_element_info_json(*text).find("text_truncated"), std::string::npos);
    auto cut = query_element(tab, "#text", 5);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text, "Hello");
    EXPECT_TRUE(cut->text_truncated);
    EXPECT_EQ(query_element(tab, "#empty", std::nullopt)->value, "");

    auto blank = query_element(tab, "  ", std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_NE(blank.error().to_string().find("selector must not be empty"), std::string::npos) << blank.error().to_string();
    auto invalid = query_element(tab, "a[", std::nullopt);
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().to_string().find("invalid selector: "), std::string::npos) << invalid.error().to_string();

    // A checkbox is never editable, so a wait for it runs out.
    BrowserWaitCondition editable{BrowserWaitCondition::Kind::SelectorEditable, "#check", std::nullopt, false};
    EXPECT_EQ(wait_for_condition(tab, editable, 100ms).error().to_string(),
              "timed out after 100ms waiting for selector editable #check");
    BrowserWaitCondition hidden{BrowserWaitCondition::Kind::SelectorHidden, "#faded", std::nullopt, false};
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
    EXPECT_NE(outline.find("the deepest words"), std::string::npos) << outline.substr(0, 2000);

    TextOptions all;
    all.all = true;
    auto text = read_page_text(tab, all);
    ASSERT_TRUE(text) << text.error().message;
    const std::string markdown = text->get().at("markdown");
    EXPECT_NE(markdown.find("slotted words"), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find("fallback words"), markdown.rfind("fallback words")) << markdown;
    EXPECT_NE(markdown.find("the deepest words"), std::string::npos) << markdown.substr(0, 2000);
}

TEST_F(AutomationChromium, MarksRefuseAnSvgDocumentAndFileNamesAreQuotedInTheOutline) {
    const auto image = open_loaded("/image.svg");
    ASSERT_FALSE(image.empty());
    auto marks = run_page_script(image, "marks", JsonValue(Json::object()));
    ASSERT_FALSE(marks);
    const auto e = action_failure_kind(marks.error());
    EXPECT_EQ(e.code, "unsupported");
    EXPECT_EQ(e.message, "marks need an HTML document");
    EXPECT_EQ(evaluate_in_tab(image, "document.getElementsByTagName('orvane-page-marks').length")->get(), 0);

    const auto upload = open_loaded("/upload");
    ASSERT_FALSE(upload.empty());
    auto snapshot = snapshot_tab(upload, {});
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const std::string outline = snapshot->get().at("text");
    EXPECT_NE(outline.find(R"(: "say \"hi\".txt")"), std::string::npos) << outline;
}

}  // namespace
}  // namespace orvane::browser
