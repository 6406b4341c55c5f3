// Page automation over the recording engine: the failure model of the page
// methods, tab addressing, and a scripted page behind a real tab's web view
// for the runner (install, ref numbering across documents, stale refs,
// console harvest), the waits and the probe.
#include "orvane/browser/automation.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/page_script.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/upload_policy.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/webview/command.h"
#include "orvane/webview/input.h"
#include "orvane/webview/limits.h"
#include "orvane/webview/types.h"
#include "ostrel/testing/eventually.h"

namespace orvane::browser {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Kind = webview::WebViewCommandKind;

// An error without data gives a null Json, so a comparison of its dump fails with "null" in the
// message instead of reading an empty optional.
Json data_of(const ControlError& e) { return e.data ? e.data->get() : Json(); }

// Builds the error a page op would give. Each detail value is stored as JSON text, so a string
// detail keeps its quotes. The ordered Json type keeps the details in the order written, and the
// expected texts of the covered and not_found cases depend on that order.
BrowserError page_failure(const char* kind, const char* message, Json details) {
    std::vector<ActionDetail> out;
    for (auto& [name, value] : details.items()) out.push_back({name, value.dump()});
    return action_error(kind, std::string_view(message), std::move(out));
}

TEST(AutomationFailures, ReachThePageMethodsAsControlErrors) {
    // One host error and the three parts of the control error it must turn into. The data column
    // is JSON text, not a value.
    struct Case {
        BrowserError error;
        const char* code;
        const char* message;
        const char* data;
    };
    // Kinds come from more than the error's type. An input error that starts with "Input
    // unsupported: " becomes "unsupported" with a rewritten message, while another input error is
    // "failed". A covered click names the covering element in brackets: selector and ref give
    // "(div.overlay, ref e4)", and an empty covered_by gives "(element)".
    const Case cases[] = {
        {BrowserError::tab_not_found("t9"), "not_found", "browser tab not found: t9",
         R"({"reason":"tab_not_found","kind":"not_found"})"},
        {BrowserError::tab_webview_not_found("t9"), "not_found", "browser tab webview not found: t9",
         R"({"reason":"tab_not_found","kind":"not_found"})"},
        {BrowserError::timeout(5000, "loaded"), "timeout", "timed out after 5000ms waiting for loaded",
         R"({"timed_out":true,"timeout_ms":5000,"kind":"timeout"})"},
        {BrowserError::input("Input unsupported: Input.dispatchTouchEvent"), "unsupported",
         "Input.dispatchTouchEvent is not supported in this WebView", R"({"kind":"unsupported"})"},
        {BrowserError::input("Element not found: #x"), "failed", "Element not found: #x", R"({"kind":"failed"})"},
        {BrowserError::web_view("printing is not supported on this platform"), "unsupported",
         "printing is not supported on this platform", R"({"kind":"unsupported"})"},
        {BrowserError::eval("JavaScript evaluation timed out"), "failed", "JavaScript evaluation timed out",
         R"({"kind":"failed"})"},
        {page_failure("covered", "another element would receive the click",
                      Json{{"covered_by", {{"selector", "div.overlay"}, {"ref", "e4"}}}, {"point", {{"x", 1}, {"y", 2}}}}),
         "covered", "another element would receive the click (div.overlay, ref e4)",
         R"({"covered_by":{"selector":"div.overlay","ref":"e4"},"point":{"x":1,"y":2},"kind":"covered"})"},
        {page_failure("covered", "blocked", Json{{"covered_by", Json::object()}}), "covered", "blocked (element)",
         R"({"covered_by":{},"kind":"covered"})"},
        {page_failure("not_found", "no element matches .x", Json{{"selector", ".x"}, {"count", 0}, {"index", 0}}),
         "not_found", "no element matches .x", R"({"selector":".x","count":0,"index":0,"kind":"not_found"})"},
        {usage_error("pass a ref (from a snapshot) or a selector"), "usage", "pass a ref (from a snapshot) or a selector",
         R"({"kind":"usage"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        const auto e = action_failure_kind(c.error);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        // Compares dumps, so the order of the fields counts: the details come first and "kind" is
        // last.
        EXPECT_EQ(data_of(e).dump(), c.data);
    }
}

TEST(AutomationFailures, ElementTargetsOfThePageMethods) {
    const std::optional<std::string> none;
    // A selector may carry an index. With neither a ref nor a selector the required form is an
    // error, as the table below shows, while the optional form gives an empty target.
    EXPECT_EQ(required_element_target(none, ".item", 2).value(), (ElementTarget{std::nullopt, ".item", 2}));
    EXPECT_EQ(required_element_target("e3", none, std::nullopt).value(), (ElementTarget{"e3", std::nullopt, std::nullopt}));
    EXPECT_EQ(optional_element_target(none, none, std::nullopt).value(), std::nullopt);
    struct Case {
        std::optional<std::string> ref, selector;
        std::optional<std::uint64_t> index;
        const char* message;
    };
    // The index is checked by presence, not by value: the second row passes index 0 with nothing
    // to apply it to and is told that the index needs a selector, not that a target is missing.
    const Case refused[] = {
        {"e1", none, 1, "index applies to a selector, not a ref"},
        {none, none, 0, "index needs a selector"},
        {"e1", "a", std::nullopt, "pass either a ref or a selector, not both"},
        {none, none, std::nullopt, "pass a ref (from a snapshot) or a selector"},
    };
    for (const auto& c : refused) {
        auto e = required_element_target(c.ref, c.selector, c.index);
        ASSERT_FALSE(e) << c.message;
        EXPECT_EQ(e.error().code, "usage");
        EXPECT_EQ(e.error().message, c.message);
        EXPECT_EQ(data_of(e.error()).dump(), R"({"kind":"usage"})");
    }
}

TEST(AutomationFailures, ResponsesKeepTheBaseOrderAndAddTheWait) {
    // The op's own fields stay in front, and ok, action and tab_id are appended behind them.
    auto plain = page_method_response("fill", "t1", JsonValue(Json{{"value", "x"}}));
    EXPECT_EQ(plain->dump(), R"({"value":"x","ok":true,"action":"fill","tab_id":"t1"})");

    BrowserWaitResult wait;
    wait.elapsed_ms = 12;
    wait.current_url = "http://127.0.0.1/next";
    // The result already holds a tab_id. It is overwritten with the addressed tab's id "t1" but
    // keeps its place at the front, because an ordered object does not move a key that is assigned
    // again. The fields of the wait come last.
    auto waited = page_method_response("click", "t1", JsonValue(Json{{"tab_id", "old"}, {"trusted", true}}), &wait);
    EXPECT_EQ(waited->dump(),
              R"({"tab_id":"t1","trusted":true,"ok":true,"action":"click","elapsed_ms":12,"current_url":"http://127.0.0.1/next"})");

    BrowserElementInfo info;
    // A default element info writes its four flags as false and no other field. In the wait's JSON
    // the element follows the address and the value closes the object.
    wait.element = info;
    wait.value = JsonValue(Json("complete"));
    EXPECT_EQ(browser_wait_result_json(wait)->dump(),
              R"({"elapsed_ms":12,"current_url":"http://127.0.0.1/next",)"
              R"("element":{"exists":false,"visible":false,"enabled":false,"editable":false},"value":"complete"})");
}

TEST(TabCookies, GoToTheHostItsSubdomainsAndThePathsBelow) {
    struct Case {
        const char* url;
        const char* domain;
        const char* path;
        bool host_only;
        bool visible;
    };
    const char* shop = "https://shop.example.com/cart/items?x=1#y";
    // The host of the address is shop.example.com. A host-only cookie needs exactly that host, in
    // any letter case. A domain cookie also reaches subdomains, with or without the leading dot,
    // but only at a dot: "ample.com" is a suffix of the host and still does not match. Paths match
    // by whole segments, so "/cart" covers "/cart/items" and "/car" does not, and a blank path
    // acts as the root. A file page sees even a cookie of another domain and path. The brackets of
    // an IPv6 host are not part of the domain.
    const Case cases[] = {
        {shop, "example.com", "/", true, false},
        {shop, "example.com", "/", false, true},
        {shop, ".example.com", "/", false, true},
        {shop, "SHOP.Example.COM", "/", true, true},
        {shop, "ample.com", "/", false, false},
        {shop, "", "/", false, false},
        {shop, "example.com", "/cart", false, true},
        {shop, "example.com", "/cart/", false, true},
        {shop, "example.com", "  ", false, true},
        {shop, "example.com", "/car", false, false},
        {shop, "example.com", "/cart/items/x", false, false},
        {"file:///tmp/page.html", "other.org", "/deep", true, true},
        {"ftp://example.com/a", "other.org", "/", false, false},
        {"http://[::1]:8080/a", "::1", "/", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.domain + " " + c.path);
        EXPECT_EQ(cookie_visible_at(c.url, c.domain, c.path, c.host_only), c.visible);
    }
}

// A page behind a tab's recording web view that answers the page script's
// calls as the installed script would, one document at a time.
class ScriptedPage {
public:
    // One decoded call into the page script. The arguments are kept in the ordered Json type, so a
    // test that compares their dump also checks the order in which the host wrote them. install is
    // set when the same script also carried the installer.
    struct Call {
        std::string op;
        Json args;
        bool install = false;
    };
    // What the test wants the next answers of an op to be, instead of the
    // scripted ones: the JSON text the evaluation gives back.
    std::function<std::optional<std::string>(const Call&)> override_answer;
    std::optional<std::uint64_t> claim;  // refs_issued the document claims
    // Refs handed out by one snapshot. The numbers run on from the last one: with 3, the first
    // snapshot gives e1 to e3 and the second e4 to e6.
    std::uint64_t refs_per_snapshot = 3;
    // JSON text that is parsed as the answer to the location read: the address, the ready state
    // and, where a test needs to tell two documents apart, the time origin as a third item.
    std::string location = R"(["http://127.0.0.1:8080/a?q=1#f","complete"])";
    std::string element_info = R"({"exists":false,"visible":false,"enabled":false,"editable":false})";
    // An entry is either a rectangle or a plain string. A string makes that probe fail with the
    // string as its error kind, so {"not_found", rect, rect} is one failure followed by an element
    // that stands still.
    std::vector<Json> probe_rects;  // one per probe, the last one repeated
    std::map<std::string, Json> probes;  // by the probe's target (compact JSON): the answer's ref, point, draggable

    // Only marks the page script as gone. The next call without an installer is answered with the
    // missing marker, and the new generation and ref range come into being when the host installs
    // again.
    void navigate() {
        std::lock_guard lock(mutex_);
        installed_ = false;
    }
    // Queues a console entry that goes out with the next op's answer. An empty level or an absent
    // timestamp leaves the field out, which lets a test see what the host fills in. The sequence
    // numbers run on across navigations.
    void log(std::string level, std::string text, std::optional<std::uint64_t> timestamp = 1) {
        std::lock_guard lock(mutex_);
        Json entry{{"seq", ++page_seq_}};
        if (!level.empty()) entry["level"] = level;
        entry["text"] = text;
        if (timestamp) entry["timestamp_ms"] = *timestamp;
        pending_.push_back(std::move(entry));
    }
    // Raises a running total that goes out with the answers and is never reset, not even by
    // navigate(), so the host has to work out the growth itself.
    void drop(std::uint64_t n) {
        std::lock_guard lock(mutex_);
        dropped_ += n;
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Counts scripts by how their text begins. It covers every script that reached the page, also
    // those answered as missing or as meant for another document, which calls() does not list.
    std::size_t count(std::string_view prefix) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& s : scripts_) n += s.starts_with(prefix) ? 1 : 0;
        return n;
    }
    std::string generation() {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    // The evaluation's value for one script.
    nlohmann::json answer(const std::string& script) {
        // A unique_lock, because the lock has to be let go around the test's callback further
        // down.
        std::unique_lock lock(mutex_);
        scripts_.push_back(script);
        // Matched by its exact text. If the host's location script changes, this line has to
        // change with it, otherwise the read falls through to the JSON parse below and is answered
        // with null.
        if (script == "[String(location.href), document.readyState, String(performance.timeOrigin)]") return nlohmann::json::parse(location);
        if (script == "navigator.userAgent") return nlohmann::json("Agent/1");
        if (script.starts_with("(() => {\n  const selector")) return nlohmann::json::parse(element_info);
        if (!script.starts_with("Promise.resolve(")) {
            // Parsing without exceptions turns text that is not JSON into null. So the wait script
            // "true" yields true, "1" yields the number 1, and any real JavaScript yields null.
            auto value = nlohmann::json::parse(script, nullptr, false);  // a wait's script is its own value
            return value.is_discarded() ? nlohmann::json() : value;
        }
        // Searched from the end, because an installing script holds the whole page script in front
        // of its call. The op's arguments cannot produce a later match: JSON text escapes the line
        // break that the pattern contains.
        const auto install_call = script.rfind(";\nreturn page.call(");
        const bool install = install_call != std::string::npos;
        if (install) {
            // The installer is called with the first ref number the document may use. The three
            // characters skipped are the line break and the two brackets before that number, and
            // stoull stops at the first character that is no digit.
            const auto at = script.rfind("\n)(", install_call) + 3;
            const std::uint64_t start = std::stoull(script.substr(at));
            installed_ = true;
            // Generations count installs, not navigations: g1, g2 and so on.
            generation_ = "g" + std::to_string(++documents_);
            next_ref_ = start;
        } else if (!installed_) {
            // The marker travels as a string holding JSON text, like the ordinary answers.
            // Returning here keeps the call out of calls_, so a test sees the op once, with the
            // install that follows.
            return nlohmann::json(R"({"__ov_page_missing":true})");
        }
        // A call without an installer may name the document it is meant for. The 17 characters
        // skipped are the search text itself, and the quoted generation is read behind it. A
        // script that installs skips this check, since its document has just been made.
        if (const auto guard = script.find("a.generation === "); !install && guard != std::string::npos) {
            std::istringstream in(script.substr(guard + 17));
            nlohmann::json wanted;
            in >> wanted;
            if (wanted != generation_) return nlohmann::json(R"({"__ov_other_document":true})");
        }
        // 19 and 7 are the lengths of the two search texts, so the position lands on the op's
        // opening quote.
        const auto at = install ? install_call + 19 : script.find("a.call(") + 7;
        std::istringstream in(script.substr(at));
        Call call;
        call.install = install;
        nlohmann::json op;
        in >> op;
        // Reading a JSON value from a stream stops right behind it; the two characters between the
        // op and its arguments are skipped before the next read.
        in.ignore(2);
        in >> call.args;
        call.op = op.get<std::string>();
        // Recorded before the answer is worked out, so calls with a failing or overridden answer
        // are listed too.
        calls_.push_back(call);
        // The scripted answer is worked out even when an override replaces it. Ref numbers
        // therefore move on and queued console entries are used up in both cases.
        auto answer = respond(call);
        if (override_answer) {
            // The callback runs without the lock because it may call back into the page: the
            // screenshot test asks for generation(), which takes this same non-recursive mutex.
            lock.unlock();
            if (auto text = override_answer(call)) return nlohmann::json(*text);
            lock.lock();
        }
        return nlohmann::json(answer.dump());
    }

private:
    // Answers one op with the page's state as it stands; answer() calls it with the mutex held. A
    // success carries refs_issued and the op's fields, a failure an error object, and both leave
    // through finish() so that console output is delivered either way.
    Json respond(const Call& call) {
        Json out{{"ok", true}, {"generation", generation_}};
        Json fields = Json::object();
        const Json* target = call.args.contains("target") ? &call.args["target"] : nullptr;
        if (target && target->contains("ref")) {
            const auto ref = (*target)["ref"].get<std::string>();
            const std::uint64_t n = std::stoull(ref.substr(1));
            // A document knows the half-open range from first_ref_ to next_ref_. A document
            // installed at 41 that issued one ref accepts e41 and reports e40 and e42 as stale.
            if (n < first_ref_ || n >= next_ref_) {
                out = Json{{"ok", false},
                           {"generation", generation_},
                           {"error", {{"kind", "stale_ref"},
                                      {"message", "ref " + ref + " was not issued by this document"},
                                      {"reason", "unknown"},
                                      {"ref", ref}}}};
                return finish(std::move(out));
            }
        }
        // answer() has just set next_ref_ to the number the host gave, so this document's range
        // begins there.
        if (call.install) first_ref_ = next_ref_;
        if (call.op == "snapshot") {
            std::string text;
            for (std::uint64_t i = 0; i < refs_per_snapshot; ++i) text += "- button [ref=e" + std::to_string(next_ref_++) + "]\n";
            fields["text"] = text;
        } else if (call.op == "probe") {
            // With no rectangles set, each probe reports the same one, so an element counts as
            // standing still. The front entry is taken off only while others follow it, which
            // makes the last one repeat.
            Json rect = probe_rects.empty() ? Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}} : probe_rects.front();
            if (probe_rects.size() > 1) probe_rects.erase(probe_rects.begin());
            if (rect.is_string()) {
                out = Json{{"ok", false}, {"generation", generation_}, {"error", {{"kind", rect}, {"message", "element is " + rect.get<std::string>()}}}};
                return finish(std::move(out));
            }
            // The point (2, 4) is where the trusted mouse events of the tests land unless probes
            // holds another one for the target.
            fields = Json{{"ref", "e1"}, {"rect", rect}, {"point", {{"x", 2}, {"y", 4}}}, {"target", {{"ref", "e1"}}}, {"draggable", false}};
            // Found by the target's exact compact JSON, so {"selector":"#from"} and the ref it
            // resolves to are separate keys. The entry's fields replace the defaults one by one.
            if (auto known = probes.find(call.args["target"].dump()); known != probes.end())
                for (auto& [k, v] : known->second.items()) fields[k] = v;
        }
        // The highest number issued so far: after e1 to e3 it is 3, and a document installed at 41
        // that issued nothing reports 40. A claim replaces it so that a test can let the document
        // lie.
        out["refs_issued"] = claim ? *claim : next_ref_ - 1;
        for (auto& [k, v] : fields.items()) out[k] = v;
        return finish(std::move(out));
    }
    // Adds what the host harvests from any answer. Pending entries go out once and are then
    // cleared, while the drop count is the running total and is sent each time.
    Json finish(Json out) {
        if (!pending_.empty()) {
            out["console"] = pending_;
            out["console_url"] = "http://127.0.0.1:8080/a";
            pending_.clear();
        }
        out["console_dropped"] = dropped_;
        return out;
    }

    std::mutex mutex_;
    bool installed_ = false;
    std::string generation_;
    int documents_ = 0;
    // The number the next issued ref gets. The host sets it at install, which is how numbering
    // goes on across documents.
    std::uint64_t next_ref_ = 1;
    std::uint64_t first_ref_ = 1;
    std::uint64_t page_seq_ = 0;
    std::uint64_t dropped_ = 0;
    std::vector<Json> pending_;
    std::vector<Call> calls_;
    std::vector<std::string> scripts_;
};

class ScriptedTab : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    // The order matters. The engine is cleared and the control authority installed before the app
    // starts and a tab is opened. The web view may come up after open_tab has returned, so the
    // test waits for it, and the scripted page takes over the evaluations last.
    void SetUp() override {
        RunningAppFixture::SetUp();
        engine = &testing::tab_webview_engine();
        engine->clear();
        testing::install_tab_webview_world(platform_);
        browser_app = start_app(kBrowserAppId);
        auto opened = open_tab("http://127.0.0.1:8080/a");
        ASSERT_TRUE(opened) << opened.error().to_string();
        tab = *opened;
        ASSERT_TRUE(ostrel::testing::eventually([&] { return find_tab_webview(tab).has_value(); }, ostrel::testing::kWaitLimit));
        engine->set_responder(Kind::EvaluateScript, [this](webview::WebViewCommand& c) {
            auto& cmd = std::get<webview::command::EvaluateScript>(c);
            // An expression comes wrapped so that its value travels as the page's JSON text.
            static constexpr std::string_view kOpen = "JSON.stringify([await (", kClose = "\n)])";
            // Host expressions arrive inside a wrapper that makes the page return its value as the
            // text of a one-item array. The wrapper is cut off before the scripted page sees the
            // script, and the answer is put back into an array, so 7 is sent as [7]. An expression
            // without the wrapper is passed on as it is.
            const std::string_view e = cmd.expression;
            if (e.starts_with(kOpen) && e.ends_with(kClose)) {
                auto value = page.answer(std::string(e.substr(kOpen.size(), e.size() - kOpen.size() - kClose.size())));
                cmd.reply.send(webview::EvalResult(nlohmann::json("[" + value.dump() + "]")));
                return;
            }
            cmd.reply.send(webview::EvalResult(page.answer(cmd.expression)));
        });
    }
    void TearDown() override {
        // The tab web views are ended first, while the app and the base fixture they were opened
        // under still exist.
        testing::destroy_tab_webviews();
        browser_app.reset();
        RunningAppFixture::TearDown();
    }

    // Runs an op that must succeed. A failure is reported with its text and gives a null Json, so
    // the test goes on to its next check.
    Json run(std::string_view op, Json args = Json::object()) {
        auto answer = run_page_script(tab, op, JsonValue(std::move(args)));
        EXPECT_TRUE(answer) << op << ": " << (answer ? "" : answer.error().to_string());
        return answer ? answer->get() : Json();
    }
    // Runs an op that must fail and gives its action error. If it succeeded, or failed with an
    // error that has no action part, the result is empty and the caller's comparisons fail rather
    // than read an absent value.
    BrowserActionError fail(std::string_view op, Json args = Json::object()) {
        auto answer = run_page_script(tab, op, JsonValue(std::move(args)));
        EXPECT_FALSE(answer) << op;
        if (answer || !answer.error().action) return {};
        return *answer.error().action;
    }
    static Json ref_target(const std::string& ref) { return Json{{"target", {{"ref", ref}}}}; }

    struct DevToolsCall {
        std::string method;
        Json params;
        std::chrono::steady_clock::time_point at;
    };
    // Records every DevTools call of the tab's web view and answers it, or
    // refuses it as a method the web view does not have while `unsupported` is set.
    void record_devtools() {
        engine->set_responder(Kind::CallDevToolsMethod, [this](webview::WebViewCommand& c) {
            auto& cmd = std::get<webview::command::CallDevToolsMethod>(c);
            {
                // The call is recorded before it is refused or held back, so the tests can count
                // attempts the web view did not carry out. The lock ends with this block, because
                // the holding branch below takes the same mutex again.
                std::lock_guard lock(devtools_mutex);
                devtools.push_back({cmd.method, Json::parse(cmd.params), std::chrono::steady_clock::now()});
            }
            if (unsupported) {
                cmd.reply.send(std::unexpected(webview::WebViewError::unsupported(cmd.method)));
                return;
            }
            // With 5 set, the first four mouse events stay unanswered and the fifth releases all
            // five replies. Zero turns the holding off.
            if (hold_mouse_replies > 0 && cmd.method == "Input.dispatchMouseEvent") {
                // Answered only once all of them are in: a caller that waits for
                // each answer before the next event never gets the first.
                std::lock_guard lock(devtools_mutex);
                held_replies.push_back(std::move(cmd.reply));
                if (held_replies.size() < hold_mouse_replies) return;
                for (auto& reply : held_replies) reply.send("{}");
                held_replies.clear();
                return;
            }
            cmd.reply.send(cmd.method == "Page.captureScreenshot" ? R"({"data":"iVBORw0KGgo="})" : "{}");
        });
    }
    std::vector<DevToolsCall> devtools_calls() {
        std::lock_guard lock(devtools_mutex);
        return devtools;
    }
    // The calls as "method params" lines.
    std::vector<std::string> devtools_lines() {
        std::vector<std::string> out;
        for (const auto& c : devtools_calls()) out.push_back(c.method + " " + c.params.dump());
        return out;
    }
    // Leaves the navigation wait unset and by default asks for no snapshot, so an action runs
    // without the steps that may follow it. The two-second budget bounds its probing.
    std::expected<PageActionOutcome, BrowserError> act(PageAction action, bool snapshot = false) {
        PageActionRequest request;
        request.tab_id = tab;
        request.action = std::move(action);
        request.timeout = 2s;
        request.snapshot = snapshot;
        return perform_page_action(request);
    }
    // The page ops called since `from`, as "op args" lines.
    std::vector<std::string> page_lines(std::size_t from = 0) {
        // Taking the size of calls() before an action and passing it here gives just the ops that
        // the action caused.
        std::vector<std::string> out;
        const auto calls = page.calls();
        for (std::size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].op + " " + calls[i].args.dump());
        return out;
    }
    static ElementTarget css(const char* selector) { return ElementTarget{std::nullopt, selector, std::nullopt}; }

    std::mutex devtools_mutex;
    std::vector<DevToolsCall> devtools;
    std::atomic<bool> unsupported{false};
    std::atomic<std::size_t> hold_mouse_replies{0};
    // Replies kept back while hold_mouse_replies is set. The responder reaches them under
    // devtools_mutex.
    std::vector<decltype(webview::command::CallDevToolsMethod::reply)> held_replies;
    webview::RecordingEngine* engine = nullptr;
    std::shared_ptr<ovapp::OvApp> browser_app;
    std::string tab;
    ScriptedPage page;
};

TEST_F(ScriptedTab, TabsAreAddressedByIdOrAsTheCurrentOne) {
    // No id, a blank one and "current" in any letter case stand for the current tab. Another id is
    // trimmed and returned without a lookup: "t2" passes here although no such tab exists, and the
    // failure comes from the snapshot below.
    EXPECT_EQ(resolve_page_tab(std::nullopt).value(), tab);
    EXPECT_EQ(resolve_page_tab("  ").value(), tab);
    EXPECT_EQ(resolve_page_tab("Current").value(), tab);
    EXPECT_EQ(resolve_page_tab(" t2 ").value(), "t2");

    auto missing = snapshot_tab("t2", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not_found");
    EXPECT_EQ(missing.error().message, "browser tab not found: t2");
    EXPECT_EQ(data_of(missing.error()).dump(), R"({"reason":"tab_not_found","kind":"not_found"})");
    // Evaluating with or without a navigation wait keeps the lookup's kind.
    for (const bool wait : {false, true}) {
        auto evaluated = evaluate_with_navigation_wait("t2", "1", wait, false, WaitBudget{});
        ASSERT_FALSE(evaluated) << wait;
        EXPECT_EQ(evaluated.error().kind, BrowserErrorKind::TabNotFound) << wait;
        EXPECT_EQ(evaluated.error().to_string(), "browser tab not found: t2") << wait;
    }

    // With its one tab gone the browser has no current tab. That error carries the same reason as
    // an unknown id, but its data lists "kind" first.
    ASSERT_TRUE(remove_tab(tab, false));
    auto none = resolve_page_tab(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "not_found");
    EXPECT_EQ(none.error().message, "no current browser tab");
    EXPECT_EQ(data_of(none.error()).dump(), R"({"kind":"not_found","reason":"tab_not_found"})");
}

TEST_F(ScriptedTab, TheRunnerInstallsOnlyWhereTheScriptIsMissingAndNumbersRefsAcrossDocuments) {
    // The first op finds no page script, so the host installs it and runs the op in the same
    // script.
    auto first = run("snapshot");
    EXPECT_EQ(first["text"], "- button [ref=e1]\n- button [ref=e2]\n- button [ref=e3]\n");
    EXPECT_EQ(first["generation"], "g1");
    // These fields are for the runner, which takes them out before the caller sees the result.
    for (const char* runner : {"ok", "refs_issued", "console", "console_url", "console_dropped"})
        EXPECT_FALSE(first.contains(runner)) << runner;
    run("snapshot");
    // An installing script begins with this text, so the count is the number of installs.
    EXPECT_EQ(page.count("Promise.resolve((() => {\nconst page = (\n"), 1u);
    EXPECT_EQ(page.count("Promise.resolve((() => {"), 1u);  // the second call did not install

    // The next document starts above every ref the first one issued.
    page.refs_per_snapshot = 34;
    run("snapshot");  // e7 .. e40
    page.navigate();
    page.refs_per_snapshot = 1;
    // The first document issued 40 refs: 3, 3 and 34. The host starts the second one at 41, so a
    // number never means two elements of the same tab.
    EXPECT_EQ(run("snapshot")["text"], "- button [ref=e41]\n");
    EXPECT_EQ(page.count("Promise.resolve((() => {\nconst page = (\n"), 2u);

    // A ref of the earlier document fails as navigated without reaching the page.
    const auto calls_before = page.calls().size();
    // e12 lies in the range recorded for the first document, which lets the host refuse it by
    // itself; the unchanged call count proves that the page was not asked.
    auto old = fail("click", ref_target("e12"));
    EXPECT_EQ(old.kind, "stale_ref");
    EXPECT_EQ(old.message, "ref e12 belongs to a previous document; the page navigated, take a new snapshot");
    EXPECT_EQ(*old.detail("reason"), "\"navigated\"");
    EXPECT_EQ(page.calls().size(), calls_before);
    // One no document issued stays the page's own failure.
    auto never = fail("click", ref_target("e999"));
    // e999 is above every range the host has recorded, so it cannot be called a ref of an older
    // document and the page gives the verdict.
    EXPECT_EQ(never.message, "ref e999 was not issued by this document");
    EXPECT_EQ(*never.detail("reason"), "\"unknown\"");
    // The current document's own ref goes through.
    run("click", ref_target("e41"));

    // At most eight documents are remembered: the ninth pushes out the first.
    for (int i = 0; i < 7; ++i) {
        // Two documents exist before this loop and it adds seven, which makes nine, g1 to g9. One
        // more than the limit, so g1 is forgotten.
        page.navigate();
        run("snapshot");
    }
    const auto documents = recorded_page_documents(tab);
    ASSERT_EQ(documents.size(), kMaxRecordedDocuments);
    EXPECT_EQ(documents.front().generation, "g2");
    // e2 belonged to the forgotten g1. The host can no longer say that the page navigated, so the
    // ref goes to the page and fails there as unknown.
    EXPECT_EQ(fail("click", ref_target("e2")).message, "ref e2 was not issued by this document");
}

TEST_F(ScriptedTab, AnswersThatAreNoResultOrAThrownOpAreFailed) {
    // An answer has to be a JSON object; null, a number or a string count as no result. A thrown
    // op keeps its message but its kind becomes "failed", and an error that is not an object gets
    // a general message.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "the page script returned no result"},
        {"7", "the page script returned no result"},
        {R"("text")", "the page script returned no result"},
        {R"({"ok":false,"generation":"g1","error":{"kind":"script","message":"boom"}})", "boom"},
        {R"({"ok":false,"generation":"g1","error":"bad"})", "the page script failed"},
    };
    // Installs document g1, the generation named in the failing answers above.
    run("metrics");
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        page.override_answer = [text = std::string(text)](const ScriptedPage::Call&) { return text; };
        auto e = fail("metrics");
        EXPECT_EQ(e.kind, "failed");
        EXPECT_EQ(e.message, message);
    }
}

TEST_F(ScriptedTab, AHostilePageCannotReuseOldRefsNorUseUpTheTabsNumbers) {
    page.refs_per_snapshot = 40;
    run("snapshot");  // e1 .. e40
    // The next document's e1 belongs to the first document: the page never gets it.
    page.navigate();
    page.refs_per_snapshot = 2;
    run("snapshot");  // e41, e42
    const auto before = page.calls().size();
    // A page could answer for e1 as if it were its own. The host decides from its record of the
    // first document, so the op is never sent.
    EXPECT_EQ(*fail("click", ref_target("e1")).detail("reason"), "\"navigated\"");
    EXPECT_EQ(page.calls().size(), before);

    // An instance the host never installed is not believed, whatever it
    // claims: the host installs its own and numbers on.
    page.override_answer = [](const ScriptedPage::Call& call) -> std::optional<std::string> {
        // Installs get the scripted answer and every other call gets the forged one, so the host
        // meets an unknown generation until it has put its own script in.
        if (call.install) return std::nullopt;
        return R"({"ok":true,"generation":"own","refs_issued":9007199254740991,"text":"- button [ref=e9007199254740991]\n"})";
    };
    const auto installs = page.count("Promise.resolve((() => {\nconst page = (\n");
    // The document before had issued up to e42, so the fresh install starts at 43. The claimed
    // number has no influence on that.
    EXPECT_EQ(run("snapshot")["text"], "- button [ref=e43]\n- button [ref=e44]\n");
    EXPECT_EQ(page.count("Promise.resolve((() => {\nconst page = (\n"), installs + 1);
    // Two refs were issued from 43 on, so the next document would start at 45.
    EXPECT_EQ(next_ref_start(tab), 45u);
    page.override_answer = nullptr;

    // A document claiming the last number the page can count to is refused,
    // and the tab's next document still gets a usable start.
    page.navigate();
    page.claim = kMaxRefsIssued;
    // The answer is refused as a whole and nothing of it is recorded. That is why the next
    // document still starts at 45 and not behind the claimed number.
    EXPECT_EQ(fail("snapshot").message, "the page script numbered its refs outside the range it was given");
    page.claim.reset();
    page.navigate();
    page.refs_per_snapshot = 1;
    EXPECT_EQ(run("snapshot")["text"], "- button [ref=e45]\n");
}

TEST_F(ScriptedTab, ConsoleOutputIsCutCountedAndKeptPerTab) {
    std::string long_text;
    // 4,001 characters make 8,002 bytes. The stored text must be the first 4,000 characters, 8,000
    // bytes, followed by an ellipsis. The second entry has exactly 4,000 characters and stays
    // whole, which fixes the boundary from both sides.
    for (int i = 0; i < 4001; ++i) long_text += "\xC3\xA9";  // é: two bytes, one character
    page.log("warn", long_text);
    page.log("error", long_text.substr(0, 8000));
    // Has neither level nor timestamp: the host files it under "log" and stamps it with its own
    // clock.
    page.log("", "no level", std::nullopt);
    // Console output has no call of its own. It rides on the answer of whatever op runs next, and
    // metrics serves here as a plain one.
    run("metrics");
    auto all = read_tab_console(tab, std::nullopt, {});
    ASSERT_EQ(all.entries.size(), 3u);
    EXPECT_EQ(all.entries[0].text, long_text.substr(0, 8000) + "\xE2\x80\xA6");
    EXPECT_EQ(all.entries[1].text, long_text.substr(0, 8000));
    EXPECT_EQ(all.entries[2].level, "log");
    EXPECT_GT(all.entries[2].timestamp_ms, 1u);  // the host's clock
    EXPECT_EQ(all.entries[0].url, "http://127.0.0.1:8080/a");
    EXPECT_EQ(all.entries[0].seq, 1u);

    // Reading after sequence 3 gives no entries but still reports 3 as the last one, so a caller
    // can poll with the number it was given.
    EXPECT_TRUE(read_tab_console(tab, 3, {}).entries.empty());
    EXPECT_EQ(read_tab_console(tab, 3, {}).last_seq, 3u);
    // The level filter leaves the numbering alone: the error keeps its sequence 2.
    auto errors = read_tab_console(tab, std::nullopt, {"error"});
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].seq, 2u);

    // The page's drop count: its growth within a document, all of it for a new one.
    page.drop(2);
    // The page reports 2 and then 3, and the host adds the growth: 2 + 1 = 3. Adding the reported
    // totals would give 5.
    run("metrics");
    page.drop(1);
    run("metrics");
    EXPECT_EQ(read_tab_console(tab, std::nullopt, {}).dropped, 3u);
    page.navigate();
    run("metrics");  // the new document reports its own 3 (the scripted page keeps counting)
    // The new document has no earlier count to compare with, so its 3 is added in full: 3 + 3 = 6.
    EXPECT_EQ(read_tab_console(tab, std::nullopt, {}).dropped, 6u);

    // 501 entries: the oldest goes and counts as dropped.
    for (int i = 0; i < 498; ++i) page.log("log", "x");
    // 3 entries are stored and 498 arrive, 501 together. Sequence 1 is pushed out, which raises
    // the drop count from 6 to 7 and leaves sequences 2 to 501.
    run("metrics");
    auto full = read_tab_console(tab, std::nullopt, {});
    ASSERT_EQ(full.entries.size(), kMaxCapturedConsoleEntries);
    EXPECT_EQ(full.entries.front().seq, 2u);
    EXPECT_EQ(full.last_seq, 501u);
    EXPECT_EQ(full.dropped, 7u);

    // A tab never automated (even one that does not exist) has nothing.
    auto nothing = read_tab_console("tab-none", std::nullopt, {});
    EXPECT_TRUE(nothing.entries.empty());
    EXPECT_EQ(nothing.dropped, 0u);
    EXPECT_EQ(nothing.last_seq, 0u);
}

TEST_F(ScriptedTab, SnapshotAndTextOptionsAreCheckedAndWrittenAsTheArgs) {
    SnapshotOptions capital;
    // Format names are matched with their letter case, so "Text" is refused.
    capital.format = "Text";
    auto bad = snapshot_tab(tab, capital);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "format must be text, json, or both");
    SnapshotOptions since;
    since.format = "xml";
    // Both options are wrong here. The format is reported first, and the complaint about since
    // appears once the format is gone.
    since.since = "first";
    EXPECT_EQ(snapshot_tab(tab, since).error().message, "format must be text, json, or both");
    since.format.reset();
    EXPECT_EQ(snapshot_tab(tab, since).error().message, "since must be \"last\"");
    // The options are checked before the tab's page is contacted.
    EXPECT_TRUE(page.calls().empty());

    // Options left unset are not written at all, so the page script receives an empty object.
    ASSERT_TRUE(snapshot_tab(tab, {}));
    SnapshotOptions all;
    all.root = ElementTarget{std::nullopt, "form", 1};
    all.format = "both";
    // Zero is a value, not "unset": it must show up in the arguments as 0.
    all.max_nodes = 0;
    all.max_chars = 500;
    all.since = "last";
    ASSERT_TRUE(snapshot_tab(tab, all));
    ASSERT_TRUE(read_page_text(tab, {}));
    // The same kind of target is written under "target" for the text op and under "root" for a
    // snapshot.
    ASSERT_TRUE(read_page_text(tab, TextOptions{ElementTarget{"e2", std::nullopt, std::nullopt}, 0, true}));
    const auto calls = page.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args.dump(), "{}");
    EXPECT_EQ(calls[1].args.dump(),
              R"({"root":{"selector":"form","index":1},"format":"both","max_nodes":0,"max_chars":500,"since":"last"})");
    EXPECT_EQ(calls[2].op, "text");
    EXPECT_EQ(calls[2].args.dump(), "{}");
    EXPECT_EQ(calls[3].args.dump(), R"({"target":{"ref":"e2"},"max_chars":0,"all":true})");
}

TEST_F(ScriptedTab, WaitsCheckOnceForANoBudgetAndTimeOutNoSoonerThanTheBudget) {
    BrowserWaitCondition loaded;
    // A budget of zero still allows one check. The page is already complete, so the wait succeeds,
    // with the ready state as its value.
    auto at_once = wait_for_condition(tab, loaded, 0ms);
    ASSERT_TRUE(at_once) << at_once.error().to_string();
    EXPECT_EQ(at_once->value->get(), "complete");
    EXPECT_LT(at_once->elapsed_ms, 1000u);

    page.location = R"(["http://127.0.0.1:8080/a","loading"])";
    auto once = wait_for_condition(tab, loaded, 0ms);
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().to_string(), "timed out after 0ms waiting for loaded");
    // One location read for the wait that held and one for the wait that failed: a zero budget
    // does not check twice.
    EXPECT_EQ(page.count("[String(location.href)"), 2u);

    BrowserWaitCondition exists{BrowserWaitCondition::Kind::SelectorExists, "#never", std::nullopt, false, std::nullopt};
    const auto start = std::chrono::steady_clock::now();
    auto late = wait_for_condition(tab, exists, 300ms);
    ASSERT_FALSE(late);
    // Timing out early would be wrong even if the next check could not fit in, so the elapsed time
    // is measured from outside.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(late.error().to_string(), "timed out after 300ms waiting for selector exists #never");
    EXPECT_EQ(action_failure_kind(late.error()).data->get().dump(), R"({"timed_out":true,"timeout_ms":300,"kind":"timeout"})");

    // A script that answers something truthy but not true never satisfies.
    BrowserWaitCondition js{BrowserWaitCondition::Kind::JsTrue, "1", std::nullopt, false, std::nullopt};
    EXPECT_FALSE(wait_for_condition(tab, js, 0ms));
    js.text = "true";
    EXPECT_TRUE(wait_for_condition(tab, js, 0ms));
}

TEST_F(ScriptedTab, UrlWaitsCompareTheRightForms) {
    struct Case {
        BrowserWaitCondition::Kind kind;
        const char* location;
        const char* text;
        bool holds;
    };
    using K = BrowserWaitCondition::Kind;
    // An exact match leaves out the query and the fragment, ignores the letter case of scheme and
    // host, and compares port and path. A page that is still "loading" does not satisfy it,
    // "interactive" does. A contains match looks at the whole address, query and fragment
    // included.
    const Case cases[] = {
        {K::UrlEquals, R"(["http://127.0.0.1:8080/a?q=1#f","interactive"])", "http://127.0.0.1:8080/a", true},
        {K::UrlEquals, R"(["http://127.0.0.1:8080/a","loading"])", "http://127.0.0.1:8080/a", false},
        {K::UrlEquals, R"(["http://127.0.0.1:8080/a","complete"])", "http://127.0.0.1:8081/a", false},
        {K::UrlEquals, R"(["http://127.0.0.1:8080/a","complete"])", "http://127.0.0.1:8080/b", false},
        {K::UrlEquals, R"(["HTTP://LOCALHOST/a","complete"])", "http://localhost/a", true},
        {K::UrlContains, R"(["http://127.0.0.1:8080/a?step=2","complete"])", "step=2", true},
        {K::UrlContains, R"(["http://127.0.0.1:8080/a#done","complete"])", "done", true},
        {K::UrlContains, R"(["http://127.0.0.1:8080/a","complete"])", "done", false},
        {K::UrlContains, R"("http://127.0.0.1:8080/a#done")", "done", false},  // not the two-item answer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + c.text);
        page.location = c.location;
        // The last argument selects the exact form. Zero milliseconds makes each row a single
        // check against the location just set.
        EXPECT_EQ(wait_for_url(tab, c.text, 0ms, c.kind == K::UrlEquals).has_value(), c.holds);
    }

    // A navigation wait leaves the address the page showed when it began; a
    // change of the query alone is a navigation, one of the fragment is not.
    page.location = R"(["http://127.0.0.1:8080/s?q=b","complete"])";
    // The wait began at q=a and the page now shows q=b. Only the query differs, and that is
    // enough.
    BrowserWaitCondition left{K::Navigation, "", "http://127.0.0.1:8080/s?q=a", false, std::nullopt};
    EXPECT_TRUE(wait_for_condition(tab, left, 0ms));
    page.location = R"(["http://127.0.0.1:8080/s?q=a#top","complete"])";
    EXPECT_FALSE(wait_for_condition(tab, left, 0ms));
    // Without a starting address or marker there is nothing to have left, so a page that is at
    // least interactive satisfies the wait; with wait_until_complete it has to be "complete".
    left.initial_url.reset();
    page.location = R"(["http://127.0.0.1:8080/a","interactive"])";
    EXPECT_TRUE(wait_for_condition(tab, left, 0ms));
    left.wait_until_complete = true;
    EXPECT_FALSE(wait_for_condition(tab, left, 0ms));

    // A reload stays at the address but shows a new document.
    BrowserWaitCondition reload{K::Navigation, "", "http://127.0.0.1:8080/r", false, "100.5"};
    // The last field of the condition is the time origin of the starting document. The same
    // "100.5" means the same document, "2400.25" a new one at an unchanged address.
    page.location = R"(["http://127.0.0.1:8080/r","complete","100.5"])";
    EXPECT_FALSE(wait_for_condition(tab, reload, 0ms));
    page.location = R"(["http://127.0.0.1:8080/r","complete","2400.25"])";
    EXPECT_TRUE(wait_for_condition(tab, reload, 0ms));
    page.location = R"(["http://127.0.0.1:8080/r","complete"])";  // no marker: by address alone
    EXPECT_FALSE(wait_for_condition(tab, reload, 0ms));
    page.location = R"(["http://127.0.0.1:8080/r","complete","100.5"])";
    // This form takes the starting address and marker from the page itself when it begins. The
    // page does not change afterwards, so the wait runs out.
    auto started = wait_for_navigation(tab, false, 0ms);
    ASSERT_FALSE(started);  // the document it began on is no navigation
    EXPECT_EQ(started.error().to_string(), "timed out after 0ms waiting for navigation");
}

// A location read that the tab's own navigation cuts short is read again at
// the next check; any other failed read still ends the wait at once.
TEST_F(ScriptedTab, AWaitReadsAgainWhenANavigationCutsItsReadShort) {
    using EvalKind = webview::WebViewEvalError::Kind;
    // How many location reads still fail. The responder counts it down, so a value of 1 breaks the
    // first read and lets the second through.
    std::atomic<int> cut{1};
    std::atomic<EvalKind> failure{EvalKind::NavigationChanged};
    // Replaces the responder the fixture installed. It unwraps expressions in the same way but can
    // first answer a location read with an evaluation error.
    engine->set_responder(Kind::EvaluateScript, [&](webview::WebViewCommand& c) {
        auto& cmd = std::get<webview::command::EvaluateScript>(c);
        if (cut > 0 && cmd.expression.find("location.href") != std::string::npos) {
            --cut;
            cmd.reply.send(webview::EvalResult(std::unexpected(webview::WebViewEvalError{failure.load(), "x"})));
            return;
        }
        static constexpr std::string_view kOpen = "JSON.stringify([await (", kClose = "\n)])";
        const std::string_view e = cmd.expression;
        ASSERT_TRUE(e.starts_with(kOpen) && e.ends_with(kClose)) << e;
        auto value = page.answer(std::string(e.substr(kOpen.size(), e.size() - kOpen.size() - kClose.size())));
        cmd.reply.send(webview::EvalResult(nlohmann::json("[" + value.dump() + "]")));
    });
    page.location = R"(["http://127.0.0.1:8080/b","complete"])";
    // Both forms of the address wait read the location, and both have to survive the cut read.
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact);
        cut = 1;
        auto reached = wait_for_url(tab, "http://127.0.0.1:8080/b", 10s, exact);
        ASSERT_TRUE(reached) << reached.error().to_string();
        // Zero proves that a read did fail; without this the test would pass even if the failure
        // had never been delivered.
        EXPECT_EQ(cut.load(), 0);
    }
    cut = 1;
    // A destroyed web view will not come back, so the wait ends with that error's own text rather
    // than with a timeout.
    failure = EvalKind::Destroyed;
    auto gone = wait_for_url(tab, "http://127.0.0.1:8080/b", 10s, true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), webview::to_string(webview::WebViewEvalError{EvalKind::Destroyed, "x"}));
}

TEST_F(ScriptedTab, TheProbeWaitsForAStillElementAndReportsTheLastFailure) {
    auto rect = [](double x) { return Json{{"x", x}, {"y", 2}, {"width", 3}, {"height", 4}}; };
    // The probe fails, then finds the element, then finds it at the same place. An element counts
    // as still after two equal rectangles in a row, which makes three calls.
    page.probe_rects = {"not_found", rect(1), rect(1)};
    auto still = wait_actionable(tab, ElementTarget{std::nullopt, "#b", std::nullopt}, ProbeAction::Click, 2s);
    ASSERT_TRUE(still) << still.error().to_string();
    EXPECT_EQ(still->ref, "e1");
    EXPECT_EQ(page.calls().size(), 3u);  // the success after a failure was confirmed once more

    // A budget of 0 still confirms a still element once.
    page.probe_rects = {rect(5)};
    // The one rectangle repeats, so the confirming probe sees no movement. With a zero budget that
    // second probe is still made.
    EXPECT_TRUE(wait_actionable(tab, ElementTarget{std::nullopt, "#b", std::nullopt}, ProbeAction::Hover, 0ms));

    // When the budget runs out, the last probe's failure is reported with the time waited added,
    // instead of a general timeout. The data still says timed_out, and the code stays "disabled".
    page.probe_rects = {"disabled"};
    auto disabled = wait_actionable(tab, ElementTarget{std::nullopt, "#b", std::nullopt}, ProbeAction::Click, 0ms);
    ASSERT_FALSE(disabled);
    auto e = action_failure_kind(disabled.error());
    EXPECT_EQ(e.code, "disabled");
    EXPECT_EQ(e.message, "element is disabled (waited 0ms)");
    EXPECT_EQ(e.data->get().dump(), R"({"timed_out":true,"timeout_ms":0,"kind":"disabled"})");

    // A usage failure cannot mend itself by waiting, so it ends the wait after one call in spite
    // of the five-second budget.
    page.probe_rects = {"usage"};
    const auto before = page.calls().size();
    auto usage = wait_actionable(tab, ElementTarget{std::nullopt, "#b", std::nullopt}, ProbeAction::Click, 5s);
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().action->kind, "usage");
    EXPECT_EQ(page.calls().size(), before + 1);
}

TEST_F(ScriptedTab, SettlingRunsOnlyWhenASnapshotIsWanted) {
    // Without a snapshot the result comes back untouched and the page is not called.
    auto unchanged = settle_after_action(JsonValue(Json{{"trusted", true}}), tab, false);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->get().dump(), R"({"trusted":true})");
    EXPECT_TRUE(page.calls().empty());

    // Installs the script, so that the page has a generation to compare with. This is calls[0]
    // below; the ops of finish_action follow it.
    run("metrics");
    auto same = finish_action(JsonValue(Json{{"trusted", true}}), tab, page.generation(), true);
    ASSERT_TRUE(same) << same.error().to_string();
    const auto calls = page.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].op, "settle");
    EXPECT_EQ(calls[1].args.dump(), R"({"quiet_ms":150,"max_ms":2000})");
    // The generation given is still the page's own, so the snapshot asks for the changes since the
    // last one.
    EXPECT_EQ(calls[3].args.dump(), R"({"since":"last"})");
    EXPECT_EQ((*same)->at("generation"), page.generation());
    EXPECT_FALSE((*same)->at("snapshot").contains("navigated"));

    // No generation in the result: counted as navigated.
    auto other = finish_action(JsonValue(Json::object()), tab, "", true);
    // An empty generation matches no document. The page is treated as a new one: a full snapshot
    // with empty arguments, marked as navigated, and no generation in the result.
    ASSERT_TRUE(other);
    EXPECT_FALSE((*other)->contains("generation"));
    EXPECT_EQ((*other)->at("snapshot").at("navigated"), true);
    EXPECT_EQ(page.calls().back().args.dump(), "{}");
}

TEST_F(ScriptedTab, CookiesAndTheUserAgentComeFromTheTabsWebView) {
    // No user agent has been configured, so the effective one is what the page reports.
    EXPECT_EQ(user_agent_info()->dump(), R"({"configured":null,"effective":"Agent/1"})");

    auto cookie = [](const char* name, const char* domain, const char* path, bool host_only) {
        webview::WebViewCookie c;
        c.name = name;
        c.value = "v";
        c.domain = domain;
        c.path = path;
        c.host_only = host_only;
        return c;
    };
    const auto host_only = cookie("a", "example.com", "/", true);
    const auto domain = cookie("b", ".example.com", "/cart", false);
    const auto elsewhere = cookie("c", "other.org", "/", false);
    // The page is at shop.example.com/cart/items. The host-only cookie belongs to example.com
    // itself, the second reaches subdomains below /cart, and the third is another site's. That
    // leaves "b".
    engine->set_cookies({host_only, domain, elsewhere});
    engine->set_current_url("https://shop.example.com/cart/items");
    auto visible = list_visible_cookies(tab);
    ASSERT_TRUE(visible) << visible.error().to_string();
    ASSERT_EQ(visible->size(), 1u);
    EXPECT_EQ(visible->front().name, "b");
    // The tab's full list is not filtered by address, so all three are there.
    EXPECT_EQ(list_tab_cookies(tab)->size(), 3u);
    // Recorded for the tab; the tab's own start-up may still record its first address once, so read again.
    EXPECT_TRUE(ostrel::testing::eventually([&] {
        (void)list_visible_cookies(tab);
        auto url = tab_current_url(tab);
        return url && *url == std::optional<std::string>("https://shop.example.com/cart/items");
    }, ostrel::testing::kWaitLimit));

    webview::WebViewCookieSetRequest blank_url;
    blank_url.name = "n";
    // A blank address is accepted and does not make the request fail.
    blank_url.url = "  ";
    EXPECT_TRUE(set_tab_cookie(tab, blank_url));
    EXPECT_EQ(list_tab_cookies("tab-none").error().to_string(), "browser tab not found: tab-none");
}

// Allows the files below one folder.
class FolderPolicy : public UploadPolicy {
public:
    explicit FolderPolicy(std::filesystem::path root) : root_(std::move(root)) {}
    // An empty result allows the file and a text refuses it. The slash added to the root keeps out
    // a sibling folder whose name merely begins the same way, and also the root itself.
    std::optional<std::string> refusal(const std::filesystem::path& file) const override {
        if (file.string().starts_with(root_.string() + "/")) return std::nullopt;
        return std::string("outside the home folder");
    }

private:
    std::filesystem::path root_;
};

TEST_F(ScriptedTab, SetFilesReadsEachFileOnceWithinThePolicyAndTheLimit) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path base = fs::temp_directory_path() / ("set-files-" + std::to_string(::getpid()));
    const fs::path allowed = base / "allowed";
    fs::create_directories(allowed);
    fs::create_directories(base / "outside");
    auto file = [](const fs::path& p, std::size_t size) {
        std::ofstream(p, std::ios::binary) << std::string(size, 'x');
        return p.string();
    };
    auto request = [&](std::vector<std::string> paths) {
        PageActionRequest r;
        r.tab_id = tab;
        r.action = PageAction{.kind = PageAction::Kind::SetFiles, .target = ElementTarget{std::nullopt, "#f", std::nullopt}, .paths = std::move(paths)};
        // Zero milliseconds, so that a refused request does not spend time waiting.
        r.timeout = 0ms;
        return perform_page_action(r);
    };
    auto refused = [&](std::vector<std::string> paths) {
        auto out = request(std::move(paths));
        // A request that wrongly succeeds gives an empty error, and the comparisons of its code
        // and message then fail.
        return out ? ControlError{} : action_failure_kind(out.error());
    };
    // No policy is installed yet. That alone refuses the request, even one with an empty list of
    // paths, and the paths are handed back in the data.
    auto none = refused({"/tmp/a.txt"});
    EXPECT_EQ(none.code, "permission");
    EXPECT_EQ(none.message, "the host has not allowed file uploads");
    EXPECT_EQ(none.data->get().dump(), R"({"paths":["/tmp/a.txt"],"kind":"permission"})");
    EXPECT_EQ(refused({}).data->get().dump(), R"({"paths":[],"kind":"permission"})");

    // Installing gives back the policy that was there before; null shows that the refusals above
    // came from an empty slot.
    ASSERT_EQ(install_upload_policy(std::make_unique<FolderPolicy>(allowed)), nullptr);
    // Two files of 10 MiB make exactly 20 MiB, which is allowed. The third adds one byte and takes
    // the sum over the limit.
    const auto half = file(allowed / "photo.PNG", 10 * 1024 * 1024);
    const auto other = file(allowed / "archive.tar.gz", 10 * 1024 * 1024);
    const auto over = file(allowed / "INDEX.HTM", 1);
    const auto secret = file(base / "outside" / "secret.txt", 3);
    fs::create_symlink(secret, allowed / "link.txt");

    EXPECT_EQ(refused({"a.txt"}).message, "file path must be absolute: a.txt");
    // The policy would refuse the folder itself, since its path has no slash behind the root. The
    // message is "not a file", so the kind of the path is checked before the policy is asked.
    EXPECT_EQ(refused({allowed.string()}).message, "not a file: " + allowed.string());
    auto missing = refused({(allowed / "none.txt").string()});
    EXPECT_EQ(missing.code, "not_found");
    EXPECT_TRUE(missing.message.starts_with("cannot read " + (allowed / "none.txt").string() + ": ")) << missing.message;
    auto outside = refused({secret});
    EXPECT_EQ(outside.code, "permission");
    EXPECT_EQ(outside.message, "the host does not allow uploading " + secret);
    // A link into the allowed folder does not lead out of it.
    EXPECT_EQ(refused({(allowed / "link.txt").string()}).message, "not a file: " + (allowed / "link.txt").string());
    EXPECT_EQ(refused({half, other, over}).message, "files exceed 20 MiB in total");
    EXPECT_TRUE(page.calls().empty());  // nothing reached the page

    // Exactly 20,971,520 bytes pass. The fake page reads the 28 MB script as JSON
    // in a Debug build, which on a loaded machine outlasts the usual reply wait.
    const auto limits = webview::webview_time_limits();
    auto patient = limits;
    patient.command_reply = std::chrono::minutes(5);
    webview::set_webview_time_limits(patient);
    auto passed = request({half, other});
    // Put back before the assertion: a failed ASSERT leaves the test at once, and the long limit
    // would otherwise stay set for the tests that follow.
    webview::set_webview_time_limits(limits);
    ASSERT_TRUE(passed) << passed.error().to_string();
    const auto sent = page.calls().back();
    EXPECT_EQ(sent.op, "set_files");
    EXPECT_EQ(sent.args["target"].dump(), R"({"selector":"#f"})");
    ASSERT_EQ(sent.args["files"].size(), 2u);
    EXPECT_EQ(sent.args["files"][0]["name"], "photo.PNG");
    // The extension is matched without regard to letter case. For archive.tar.gz the last
    // extension counts, and it has no known type, so the type is empty.
    EXPECT_EQ(sent.args["files"][0]["mime"], "image/png");
    EXPECT_EQ(sent.args["files"][1]["mime"], "");
    // Base64 writes 4 characters for every 3 bytes begun: 10,485,760 bytes make 3,495,254 groups
    // and 13,981,016 characters.
    EXPECT_EQ(sent.args["files"][0]["base64"].get<std::string>().size(), 4 * ((10u * 1024 * 1024 + 2) / 3));
    EXPECT_TRUE(sent.args["files"][0]["last_modified"].is_number());
    EXPECT_EQ(passed->result->at("generation"), page.generation());

    // The function takes the extension without its dot.
    EXPECT_EQ(mime_for_extension("htm"), "text/html");
    EXPECT_EQ(mime_for_extension("xlsx"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(mime_for_extension("gz"), "");
    fs::remove_all(base);
}


using ActionKind = PageAction::Kind;

// The text of one expected mouse event, with the keys in the order the host writes them. buttons
// is the set of buttons held down after the event, as a bit mask: 1 is left, 4 is middle, 0 is
// none.
std::string mouse(const char* type, double x, double y, const char* button, int buttons, int count) {
    return "Input.dispatchMouseEvent " +
           Json{{"type", type}, {"x", x}, {"y", y}, {"button", button}, {"buttons", buttons}, {"clickCount", count}}.dump();
}

TEST_F(ScriptedTab, PointerActionsAreTrustedAtTheProbePointAndFallBackToThePageScript) {
    record_devtools();
    run("snapshot");  // e1 .. e3
    // A double click is one move and then two press and release pairs with click counts 1 and 2.
    // The mask is 4 while the middle button is down and 0 again on the release.
    auto clicked = act(PageAction{.kind = ActionKind::Click, .target = css("#b"), .click_count = 2, .button = MouseButton::Middle});
    ASSERT_TRUE(clicked) << clicked.error().to_string();
    EXPECT_EQ(clicked->result->dump(), R"({"ref":"e1","trusted":true,"generation":"g1"})");
    EXPECT_EQ(devtools_lines(), (std::vector<std::string>{
                                    mouse("mouseMoved", 2, 4, "none", 0, 0),
                                    mouse("mousePressed", 2, 4, "middle", 4, 1),
                                    mouse("mouseReleased", 2, 4, "middle", 0, 1),
                                    mouse("mousePressed", 2, 4, "middle", 4, 2),
                                    mouse("mouseReleased", 2, 4, "middle", 0, 2),
                                }));
    // The move, presses and releases go out together: held until all five are in, they are still answered.
    devtools.clear();
    hold_mouse_replies = 5;
    auto together = act(PageAction{.kind = ActionKind::Click, .target = css("#b"), .click_count = 2, .button = MouseButton::Middle});
    // Switched off before anything else runs; the later actions need each event answered as it
    // comes.
    hold_mouse_replies = 0;
    ASSERT_TRUE(together) << together.error().to_string();
    EXPECT_EQ((*together->result)["trusted"], true);
    EXPECT_EQ(devtools_calls().size(), 5u);
    // A right click is the page script's even where trusted input works; no count is one click.
    const auto before = devtools_calls().size();
    auto right = act(PageAction{.kind = ActionKind::Click, .target = css("#b"), .click_count = 0, .button = MouseButton::Right});
    ASSERT_TRUE(right) << right.error().to_string();
    EXPECT_EQ((*right->result)["trusted"], false);
    // No DevTools call was added, so trusted input was not even tried for the right button.
    EXPECT_EQ(devtools_calls().size(), before);
    EXPECT_EQ(page_lines().back(), R"(click {"target":{"ref":"e1"},"point":{"x":2.0,"y":4.0},"button":"right","click_count":1})");

    // A drag: the source, the drop target (only in view), the source again; then 8 moves 16 ms apart.
    page.probes[R"({"selector":"#from"})"] = Json{{"ref", "e2"}, {"point", {{"x", 0}, {"y", 0}}}};
    // The drag first finds its source by selector and then probes it again by the ref it got. Both
    // keys need the same answer, or the second probe would fall back to e1 at (2, 4).
    page.probes[R"({"ref":"e2"})"] = page.probes[R"({"selector":"#from"})"];
    page.probes[R"({"selector":"#to"})"] = Json{{"ref", "e3"}, {"point", {{"x", 80}, {"y", 40}}}};
    devtools.clear();
    const auto probes_before = page.calls().size();
    auto dragged = act(PageAction{.kind = ActionKind::Drag, .target = css("#from"), .to = css("#to")});
    ASSERT_TRUE(dragged) << dragged.error().to_string();
    EXPECT_EQ(dragged->result->dump(), R"({"ref":"e2","to":"e3","trusted":true,"generation":"g1"})");
    std::vector<std::string> wanted{mouse("mouseMoved", 0, 0, "none", 0, 0), mouse("mousePressed", 0, 0, "left", 1, 1)};
    // From (0, 0) to (80, 40) in 8 steps: each move goes 10 to the right and 5 down, with the left
    // button held.
    for (int t = 1; t <= 8; ++t) wanted.push_back(mouse("mouseMoved", 10.0 * t, 5.0 * t, "left", 1, 0));
    wanted.push_back(mouse("mouseReleased", 80, 40, "left", 0, 1));
    EXPECT_EQ(devtools_lines(), wanted);
    const auto calls = devtools_calls();
    ASSERT_EQ(calls.size(), 11u);
    // Index 2 is the first move of the drag, so the gaps are measured from there up to the release
    // at index 10.
    for (std::size_t i = 3; i < calls.size(); ++i) EXPECT_GE(calls[i].at - calls[i - 1].at, 16ms) << i;
    const auto probe_targets = page_lines(probes_before);
    // Each of the three looks at an element takes two probes, because a rectangle has to be
    // confirmed. The source is at 0, the drop target at 2 and the source by its ref at 4.
    ASSERT_GE(probe_targets.size(), 6u);
    EXPECT_EQ(probe_targets.front(), R"(probe {"target":{"selector":"#from"},"action":"drag"})");
    EXPECT_EQ(probe_targets[2], R"(probe {"target":{"selector":"#to"},"action":"scroll_to"})");
    EXPECT_EQ(probe_targets[4], R"(probe {"target":{"ref":"e2"},"action":"drag"})");

    // A draggable source needs drag events: the page script's.
    page.probes[R"({"ref":"e2"})"]["draggable"] = true;
    devtools.clear();
    auto html5 = act(PageAction{.kind = ActionKind::Drag, .target = css("#from"), .to = css("#to")});
    ASSERT_TRUE(html5) << html5.error().to_string();
    EXPECT_EQ((*html5->result)["trusted"], false);
    EXPECT_TRUE(devtools_calls().empty());
    EXPECT_EQ(page_lines().back(), R"(drag {"target":{"ref":"e2"},"to":{"ref":"e3"}})");
    page.probes[R"({"ref":"e2"})"]["draggable"] = false;

    // Where the web view answers "Input unsupported", the page script acts; a key press cannot.
    unsupported = true;
    struct Fallback {
        PageAction action;
        const char* page_call;
        std::size_t attempts = 1;  // DevTools calls sent before the refusal came back
    };
    // A click has sent its move, press and release together before the first refusal is seen,
    // hence 3 attempts; the others stop at their first call. The typed text goes to the page
    // script with clear set to false, because focusing has already emptied the field.
    const Fallback fallbacks[] = {
        {PageAction{.kind = ActionKind::Click, .target = css("#b")},
         R"(click {"target":{"ref":"e1"},"point":{"x":2.0,"y":4.0},"button":"left","click_count":1})", 3},
        {PageAction{.kind = ActionKind::Hover, .target = css("#b")}, R"(hover {"target":{"ref":"e1"}})"},
        {PageAction{.kind = ActionKind::Drag, .target = css("#from"), .to = css("#to")},
         R"(drag {"target":{"ref":"e2"},"to":{"ref":"e3"}})"},
        {PageAction{.kind = ActionKind::Type, .target = css("#b"), .text = "ab", .clear = true},
         R"(type {"target":{"ref":"e1"},"text":"ab","clear":false})"},
    };
    for (const auto& f : fallbacks) {
        SCOPED_TRACE(f.page_call);
        devtools.clear();
        auto done = act(f.action);
        ASSERT_TRUE(done) << done.error().to_string();
        EXPECT_EQ((*done->result)["trusted"], false);
        EXPECT_EQ(devtools_calls().size(), f.attempts);  // the attempt, refused
        EXPECT_EQ(page_lines().back(), f.page_call);
    }
    // The field was emptied once, when it was focused.
    const auto lines = page_lines();
    EXPECT_EQ(lines[lines.size() - 2], R"(focus_for_typing {"target":{"ref":"e1"},"clear":true})");
    // Press has no counterpart in the page script, so the refusal reaches the caller and names the
    // DevTools method.
    auto press = act(PageAction{.kind = ActionKind::Press, .text = "Enter"});
    ASSERT_FALSE(press);
    const auto e = action_failure_kind(press.error());
    EXPECT_EQ(e.code, "unsupported");
    EXPECT_EQ(e.message, "Input.dispatchKeyEvent is not supported in this WebView");
}

TEST_F(ScriptedTab, TypingSendsKeysForAsciiComposesTheRestAndPressesEnterOnceForALineBreak) {
    record_devtools();
    run("snapshot");
    // The two events of a printable ASCII character. The text goes with the key down only, and the
    // key codes are the Windows ones.
    auto key = [](const std::string& k, const char* code, int vk) {
        return std::vector<std::string>{
            "Input.dispatchKeyEvent " + Json{{"type", "keyDown"}, {"key", k}, {"code", code}, {"text", k}, {"unmodifiedText", k},
                                             {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}}.dump(),
            "Input.dispatchKeyEvent " +
                Json{{"type", "keyUp"}, {"key", k}, {"code", code}, {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}}.dump()};
    };
    // Enter and Tab: key and code are the same name, and the text they produce comes last in the
    // key down.
    auto named = [](const char* k, int vk, const char* text) {
        return std::vector<std::string>{
            "Input.dispatchKeyEvent " + Json{{"type", "keyDown"}, {"key", k}, {"code", k}, {"windowsVirtualKeyCode", vk},
                                             {"nativeVirtualKeyCode", vk}, {"text", text}}.dump(),
            "Input.dispatchKeyEvent " +
                Json{{"type", "keyUp"}, {"key", k}, {"code", k}, {"windowsVirtualKeyCode", vk}, {"nativeVirtualKeyCode", vk}}.dump()};
    };
    // Other characters go in as a composition that is then committed. The length counts UTF-16
    // units, so one character outside the basic plane has length 2, the same as two accented
    // letters.
    auto composed = [](const std::string& text, int length) {
        return std::vector<std::string>{
            "Input.imeSetComposition " + Json{{"text", text}, {"selectionStart", length}, {"selectionEnd", length}}.dump(),
            "Input.insertText " + Json{{"text", text}}.dump()};
    };
    std::vector<std::string> wanted;
    // Follows the typed string from left to right. "!" has no key code, so its code is empty and
    // its number 0. The carriage return and line feed together give one Enter. Neighbouring
    // non-ASCII characters share a composition, as the last pair does, while an ASCII character
    // between them ends it.
    for (const auto& part : {key("A", "KeyA", 65), key("b", "KeyB", 66), key("1", "Digit1", 49), key(" ", "Space", 32),
                             key("!", "", 0), key("n", "KeyN", 78), composed("\xC3\xA9", 1), key(" ", "Space", 32),
                             named("Enter", 13, "\r"), named("Tab", 9, "\t"), composed("\xF0\x9F\x98\x80", 2),
                             key("x", "KeyX", 88), composed("\xC3\xBC\xC3\xB1", 2)})
        wanted.insert(wanted.end(), part.begin(), part.end());
    auto typed = act(PageAction{.kind = ActionKind::Type,
                                .target = css("#f"),
                                .text = "Ab1 !n\xC3\xA9 \r\n\t\xF0\x9F\x98\x80x\xC3\xBC\xC3\xB1"});
    ASSERT_TRUE(typed) << typed.error().to_string();
    EXPECT_EQ(typed->result->dump(), R"({"ref":"e1","trusted":true,"generation":"g1"})");
    EXPECT_EQ(devtools_lines(), wanted);
    EXPECT_EQ(page_lines().back(), R"(focus_for_typing {"target":{"ref":"e1"},"clear":false})");

    devtools.clear();
    // With no text the field is still found and focused, and the result counts as trusted although
    // no key is sent.
    auto nothing = act(PageAction{.kind = ActionKind::Type, .target = css("#f")});
    ASSERT_TRUE(nothing);
    EXPECT_EQ((*nothing->result)["trusted"], true);
    EXPECT_TRUE(devtools_calls().empty());
}

TEST_F(ScriptedTab, PressFocusesItsTargetOrTakesTheDocumentBeforeTheKey) {
    record_devtools();
    run("snapshot");
    const auto start = page.calls().size();
    // The name is trimmed and matched in any letter case. "delete" sends Backspace here, with key
    // code 8.
    auto backspace = act(PageAction{.kind = ActionKind::Press, .text = " delete "});
    ASSERT_TRUE(backspace) << backspace.error().to_string();
    // Without a target or a snapshot the page is not asked for anything, so the result has neither
    // a ref nor a generation.
    EXPECT_EQ(backspace->result->dump(), "{}");
    EXPECT_EQ(page.calls().size(), start);  // nothing of the page's
    ASSERT_EQ(devtools_calls().size(), 2u);
    EXPECT_EQ(devtools_calls()[0].params.dump(),
              R"({"type":"rawKeyDown","key":"Backspace","code":"Backspace","windowsVirtualKeyCode":8,"nativeVirtualKeyCode":8})");

    devtools.clear();
    auto on_field = act(PageAction{.kind = ActionKind::Press, .target = css("#f"), .text = "a"});
    ASSERT_TRUE(on_field) << on_field.error().to_string();
    // A target adds a probe and a focus before the key, and with them the ref and the document's
    // generation. The single character "a" then goes in as text, not as key events.
    EXPECT_EQ(on_field->result->dump(), R"({"ref":"e1","generation":"g1"})");
    EXPECT_EQ(page_lines().back(), R"(focus {"target":{"ref":"e1"}})");
    EXPECT_EQ(devtools_lines(), (std::vector<std::string>{R"(Input.insertText {"text":"a"})"}));

    auto unknown = act(PageAction{.kind = ActionKind::Press, .text = "ab"});
    // A name of several characters has to be a known key; "ab" is refused rather than typed.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Input unsupported: unsupported Windows key name");

    // Settling needs the document before the key.
    const auto before = page.calls().size();
    auto settled = act(PageAction{.kind = ActionKind::Press, .text = "End"}, true);
    ASSERT_TRUE(settled) << settled.error().to_string();
    // The document has to be identified before the key, since the key itself may navigate and
    // settling must be able to tell.
    EXPECT_EQ(page.calls()[before].op, "metrics");
    EXPECT_EQ((*settled->result)["generation"], "g1");
    EXPECT_TRUE(settled->result->contains("snapshot"));
}

TEST_F(ScriptedTab, CheckClicksOnlyWhenTheStateDiffersReachesAHiddenBoxByItsLabelAndProvesTheChange) {
    record_devtools();
    run("snapshot");
    // The checked states that check_target reports, one per call with the last one repeated. The
    // first is read before the click and the second after it.
    std::vector<bool> states;
    bool radio = false;
    page.probes[R"({"ref":"e3"})"] = Json{{"ref", "e3"}, {"point", {{"x", 5}, {"y", 6}}}};
    page.override_answer = [&](const ScriptedPage::Call& call) -> std::optional<std::string> {
        // Names generation g1 and 3 issued refs, which agrees with the one snapshot taken above,
        // so the host accepts these answers as the current document's.
        Json out{{"ok", true}, {"generation", "g1"}, {"refs_issued", 3}};
        if (call.op == "check_target") {
            const bool checked = states.front();
            if (states.size() > 1) states.erase(states.begin());
            out.update(Json{{"ref", "e2"}, {"checked", checked}, {"mixed", false}, {"radio", radio}});
        } else if (call.op == "probe" && call.args["target"] == Json{{"ref", "e2"}}) {
            // The box itself cannot be clicked. The failure makes the host ask for its label and
            // click e3 instead.
            out = Json{{"ok", false}, {"generation", "g1"}, {"refs_issued", 3}, {"error", {{"kind", "not_visible"}, {"message", "element is not visible"}}}};
        } else if (call.op == "label_for") {
            out["label"] = "e3";
        } else {
            return std::nullopt;
        }
        return out.dump();
    };
    auto check = [&](const char* selector, bool wanted) {
        return act(PageAction{.kind = ActionKind::Check, .target = css(selector), .checked = wanted});
    };

    // Unchecked before the click and checked after it, which is the proof that the click worked.
    states = {false, true};
    auto changed = check("#box", true);
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_EQ(changed->result->dump(), R"({"ref":"e2","checked":true,"changed":true,"trusted":true,"generation":"g1"})");
    EXPECT_EQ(devtools_lines().front(), mouse("mouseMoved", 5, 6, "none", 0, 0));  // the label's point
    const auto lines = page_lines();
    // After the click the box is read again by its ref e2. The selector might match another
    // element by then.
    EXPECT_NE(std::find(lines.begin(), lines.end(), R"(check_target {"target":{"ref":"e2"}})"), lines.end());

    devtools.clear();
    states = {true};
    auto again = check("#box", true);
    ASSERT_TRUE(again);
    // The box already has the wanted state. No click is made, so the result says nothing about
    // trusted input or the document.
    EXPECT_EQ(again->result->dump(), R"({"ref":"e2","checked":true,"changed":false})");
    EXPECT_TRUE(devtools_calls().empty());

    radio = true;
    auto radio_off = check("#r", false);
    // Refused from the state that was read, before any click is sent.
    ASSERT_FALSE(radio_off);
    EXPECT_EQ(action_failure_kind(radio_off.error()).message, "a radio button cannot be unchecked; check another one in its group");
    EXPECT_TRUE(devtools_calls().empty());

    radio = false;
    // The click goes through but the state stays the same, as when the page cancels it. That is a
    // failure, not a result with changed set to false.
    states = {false, false};
    auto cancelled = check("#box", true);
    ASSERT_FALSE(cancelled);
    const auto e = action_failure_kind(cancelled.error());
    EXPECT_EQ(e.code, "failed");
    EXPECT_EQ(e.message, "clicking did not change the checked state");
    EXPECT_EQ(e.data->get().dump(), R"({"ref":"e2","checked":false,"kind":"failed"})");
}

TEST_F(ScriptedTab, SelectOptionWritesEachChoiceInItsForm) {
    run("snapshot");
    const auto before = page.calls().size();
    // An empty list of options is refused before the target is even probed.
    auto empty = act(PageAction{.kind = ActionKind::SelectOption, .target = css("#s")});
    ASSERT_FALSE(empty);
    EXPECT_EQ(action_failure_kind(empty.error()).message, "pass at least one option");
    EXPECT_EQ(page.calls().size(), before);

    using Form = OptionChoice::Form;
    auto chosen = act(PageAction{.kind = ActionKind::SelectOption,
                                 .target = css("#s"),
                                 .options = {{Form::Text, "a"}, {Form::Value, "b"}, {Form::Label, "C"}, {Form::Index, "", 2}}});
    ASSERT_TRUE(chosen) << chosen.error().to_string();
    EXPECT_EQ(page_lines().back(), R"(select_option {"target":{"ref":"e1"},"options":["a",{"value":"b"},{"label":"C"},{"index":2}]})");
}

TEST_F(ScriptedTab, ScreenshotsCoverTheViewportThePageCutInBothDirectionsOrOneElement) {
    record_devtools();
    // The viewport picture comes from the engine's own capture; its four bytes are what the size
    // check below counts.
    engine->set_screenshot({0x89, 'P', 'N', 'G'});
    run("snapshot");  // e1 .. e3
    const auto first = page.calls().size();
    // Captured by reference: each row of the table below changes what the page reports as its
    // size.
    Json metrics;
    page.override_answer = [&](const ScriptedPage::Call& call) -> std::optional<std::string> {
        Json out{{"ok", true}, {"generation", page.generation()}, {"refs_issued", 3}};
        if (call.op == "metrics") out.update(metrics);
        else if (call.op == "marks")
            out.update(Json{{"marks", Json::array({Json{{"ref", "e1"}, {"role", "button"}}})}, {"truncated", true},
                            {"viewport", {{"width", 780}, {"height", 493}, {"device_pixel_ratio", 1}}}});
        else if (call.op == "element_box")
            out.update(Json{{"rect", {{"x", 10}, {"y", 20}, {"width", 50}, {"height", 30}}},
                            {"document", {{"x", 10}, {"y", 3020}, {"width", 50}, {"height", 30}}},
                            {"ref", "e1"}});
        else return std::nullopt;
        return out.dump();
    };
    using Scope = ScreenshotScope::Kind;
    auto shot = [&](Scope kind, bool marks) { return take_marked_screenshot(tab, {kind, css("#e")}, marks, 2s); };

    auto plain = shot(Scope::Viewport, false);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->facts->dump(), R"({"scope":"viewport"})");
    EXPECT_EQ(plain->png.size(), 4u);
    // A plain viewport picture needs nothing from the page.
    EXPECT_EQ(page.calls().size(), first);

    auto marked = shot(Scope::Viewport, true);
    ASSERT_TRUE(marked) << marked.error().message;
    EXPECT_EQ(marked->facts->dump(),
              R"({"scope":"viewport","marks":[{"ref":"e1","role":"button"}],"marks_truncated":true,)"
              R"("viewport":{"width":780,"height":493,"device_pixel_ratio":1}})");
    std::vector<std::string> ops;
    for (const auto& c : page_lines(first)) ops.push_back(c.substr(0, c.find(' ')));
    // The marks are drawn, a frame passes so that they are visible in the picture, and they are
    // taken away again.
    EXPECT_EQ(ops, (std::vector<std::string>{"marks", "frame", "clear_marks"}));

    const auto before = page.calls().size();
    // Marks cannot be combined with the other scopes, and the request is refused before the page
    // is touched.
    EXPECT_EQ(shot(Scope::FullPage, true).error().message, "annotated screenshots cover the viewport; drop full_page");
    EXPECT_EQ(shot(Scope::Element, true).error().message, "annotated screenshots cover the viewport; drop the element");
    EXPECT_EQ(page.calls().size(), before);
    // This combination is not allowed either, yet the answer is "not_found": the tab is looked up
    // first.
    EXPECT_EQ(take_marked_screenshot("tab-none", {Scope::FullPage, {}}, true, 0ms).error().code, "not_found");

    struct Page {
        Json size;
        const char* clip;
        const char* facts;
    };
    // Each side of the clip is limited to 16,384 by itself, so 780 by 20,000 keeps its width and
    // loses height. The facts give the page's full size and say that it was cut. A height of
    // exactly 16,384 is not cut, and a fractional width is kept.
    const Page pages[] = {
        {Json{{"width", 780}, {"height", 20000}}, R"({"x":0.0,"y":0.0,"width":780.0,"height":16384.0,"scale":1})",
         R"({"clipped":true,"scope":"full_page","page":{"width":780,"height":20000}})"},
        {Json{{"width", 30000}, {"height", 493}}, R"({"x":0.0,"y":0.0,"width":16384.0,"height":493.0,"scale":1})",
         R"({"clipped":true,"scope":"full_page","page":{"width":30000,"height":493}})"},
        {Json{{"width", 780.5}, {"height", 16384}}, R"({"x":0.0,"y":0.0,"width":780.5,"height":16384.0,"scale":1})",
         R"({"scope":"full_page","page":{"width":780.5,"height":16384}})"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.size.dump());
        metrics = p.size;
        devtools.clear();
        auto full = shot(Scope::FullPage, false);
        ASSERT_TRUE(full) << full.error().message;
        EXPECT_EQ(full->facts->dump(), p.facts);
        ASSERT_EQ(devtools_calls().size(), 1u);
        EXPECT_EQ(devtools_calls()[0].method, "Page.captureScreenshot");
        EXPECT_EQ(devtools_calls()[0].params["clip"].dump(), p.clip);
        EXPECT_EQ(devtools_calls()[0].params["captureBeyondViewport"], true);
    }
    // A page with an empty side cannot be captured, so it is refused as failed instead of being
    // sent as an empty clip.
    metrics = Json{{"width", 780}, {"height", 0}};
    auto empty = shot(Scope::FullPage, false);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "failed");
    EXPECT_EQ(empty.error().message, "the page has no size");

    devtools.clear();
    auto element = shot(Scope::Element, false);
    ASSERT_TRUE(element) << element.error().message;
    EXPECT_EQ(element->facts->dump(), R"({"scope":"element","ref":"e1","rect":{"x":10,"y":20,"width":50,"height":30}})");
    ASSERT_EQ(devtools_calls().size(), 1u);
    // The clip uses the element's place in the document, y 3020, while the facts report its place
    // in the viewport, y 20. The page is scrolled by 3000 here, and mixing up the two would
    // capture the wrong area.
    EXPECT_EQ(devtools_calls()[0].params["clip"].dump(), R"({"x":10.0,"y":3020.0,"width":50.0,"height":30.0,"scale":1})");
}

TEST_F(ScriptedTab, OnlyAnActionThatWorkedWaitsForANavigationAndSettles) {
    record_devtools();
    run("snapshot");
    PageActionRequest request;
    request.tab_id = tab;
    request.timeout = 0ms;
    request.snapshot = true;
    // Setting this at all asks for a navigation wait, even with the value false; the timeout below
    // shows that the wait was made.
    request.wait_navigation = false;
    // The page stays where it is: the click worked, the wait for a navigation runs out.
    page.location = R"(["http://127.0.0.1:8080/a","complete"])";
    request.action = PageAction{.kind = ActionKind::Click, .target = css("#b")};
    auto stayed = perform_page_action(request);
    ASSERT_FALSE(stayed);
    EXPECT_EQ(stayed.error().to_string(), "timed out after 0ms waiting for navigation");
    // The move, the press and the release were sent. The error is about the wait, so a caller must
    // not take it to mean that nothing was clicked.
    EXPECT_EQ(devtools_calls().size(), 3u);  // the click was made

    // A failed action neither waits nor settles.
    page.probe_rects = {"disabled"};
    const auto before = page.calls().size();
    // A navigation wait reads the location, so an unchanged count after the failed action shows
    // that no wait was started.
    const auto locations = page.count("[String(location.href)");
    auto refused = perform_page_action(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(action_failure_kind(refused.error()).code, "disabled");
    EXPECT_EQ(page.count("[String(location.href)"), locations);
    const auto lines = page_lines(before);
    // The snapshot was asked for as well, but settling is left out because the action did not
    // work.
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("settle"); }));
}

}  // namespace
}  // namespace orvane::browser
