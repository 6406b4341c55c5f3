// View calls from a mini-app's logic into its current page, and the dialogs,
// router refusals and lookups on top of them, in a running app whose page is
// a recording bridge endpoint that answers by a script of the test.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <nlohmann/json.hpp>

#include "app_script_fixture.h"
#include "orvane/logic/script_api.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "ui/view_calls.h"

namespace orvane::logic::ui {
namespace {

using nlohmann::json;
namespace br = ovapp::bridge;

// The page's document: every frame it is sent, and the answer the test
// scripts for each request (none leaves it unanswered).
class ScriptedPage final : public br::PagePoster {
public:
    using Answer = std::function<std::optional<ovapp::ViewCallReply>(const nlohmann::ordered_json& request)>;
    // Answers from inside the post itself: the frame is parsed, recorded and, if the script has a
    // reply for it, its call is completed before this returns. A request without a reply still
    // counts as posted, so its call stays pending until a timeout or a revoked session ends it.
    std::expected<void, ovapp::OvAppError> post(const std::optional<br::BridgeRoute>&, std::string frame) override {
        auto request = nlohmann::ordered_json::parse(frame);
        std::optional<ovapp::ViewCallReply> reply;
        {
            // One lock covers both the record and the script, because the fixture swaps `answer`
            // under the same mutex while a request may be arriving.
            std::lock_guard lock(mutex);
            frames.push_back(request);
            if (answer) reply = answer(request);
        }
        // Runs after the lock is released: the mutex is not recursive, so anything the completion
        // runs on this thread could not call sent() or post again while it was held. The id is
        // echoed from the request, which is how the reply finds its call.
        if (reply) (void)ovapp::complete_view_call_from_page(request["id"].get<std::string>(), page_id, binding, *reply);
        return {};
    }
    // Hands out a copy, so a test can index and compare frames while later requests are still
    // being recorded.
    std::vector<nlohmann::ordered_json> sent() {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::mutex mutex;
    std::vector<nlohmann::ordered_json> frames;
    Answer answer;
    // With `binding` this names the page and document session that an answer comes from. SetUp
    // fills both before a test sends its first request, and post reads them without the lock.
    std::string page_id;
    std::optional<std::uint64_t> binding;
};

// Sleeps that end only when the test says the time has passed.
struct FakeClock {
    std::mutex mutex;
    // Each entry is a sleep with the time it was asked for and the sender that ends it.
    std::vector<std::pair<std::chrono::nanoseconds, messaging::OneshotSender<bool>>> sleepers;
    // An entry leaves the list through pass_all alone, so a sleep whose call has already ended is
    // still counted.
    std::size_t waiting() {
        std::lock_guard lock(mutex);
        return sleepers.size();
    }
    // The list is swapped out under the lock and woken outside it. A sleep that starts in response
    // to a wake therefore lands in the emptied list and waits for the next pass_all, and it can
    // take the mutex without blocking. Failed sends are ignored, since a sleeper may have been
    // abandoned.
    void pass_all() {
        std::vector<std::pair<std::chrono::nanoseconds, messaging::OneshotSender<bool>>> due;
        {
            std::lock_guard lock(mutex);
            due.swap(sleepers);
        }
        for (auto& [duration, wake] : due) (void)wake.send(true);
    }
};

// Takes the clock by value so that the coroutine frame shares its ownership for as long as it is
// suspended; a reference could outlive its target.
asio::awaitable<void> fake_sleep(std::shared_ptr<FakeClock> clock, std::chrono::nanoseconds duration) {
    auto [wake, woken] = messaging::oneshot<bool>();
    {
        // The scope closes before the wait below. A lock held across the suspension would block
        // waiting() and pass_all(), and the sleep could then never be ended.
        std::lock_guard lock(clock->mutex);
        clock->sleepers.emplace_back(duration, std::move(wake));
    }
    (void)co_await messaging::async_receive(woken, asio::use_awaitable);
}

class PageDialogs : public testing::AppScriptTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    PageDialogs() : AppScriptTest("app.page.dialogs") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // An ASSERT that fails inside a called function returns from that function alone, so each
        // step that others build on is checked here before going on.
        if (HasFatalFailure()) return;
        start_script();
        if (HasFatalFailure()) return;
        page_ = ovapp::build_page(app_, "pages/home");
        ASSERT_TRUE(page_);
        {
            // The page must be in both places: the table resolves its instance id, and the top of
            // the stack makes it the current page that view calls go to. The session lock ends
            // with this scope, before the endpoint is set up.
            auto session = app_->lock_page_session();
            session->page_table[page_->instance_id] = page_;
            session->page_stack.push_back(page_->instance_id);
        }
        document_ = std::make_shared<ScriptedPage>();
        // The document is the endpoint's poster, so each frame for this page ends up in
        // ScriptedPage::post.
        endpoint_ = br::PageBridgeEndpoint::create({{page_->instance_id, app_id_, "pages/home"}, app_, document_, {}, {}});
        ovapp::page_set_bridge_endpoint(*page_, endpoint_);
        // Opens a document session on the endpoint; without one, view calls fail with "no active
        // document session". The document needs the same id, or its answers would not belong to
        // this session.
        binding_ = endpoint_->begin_session_work(br::BrowserDocumentCaller{})->id;
        document_->page_id = page_->instance_id;
        document_->binding = binding_;
        app_->set_session_state(ovapp::SessionState::Opened);
        // Replaces the timeout's sleep, so no test waits for real seconds. The lambda holds its
        // own shared_ptr to the clock, which keeps it valid however long the function stays
        // installed.
        set_view_call_sleep([clock = clock_](std::chrono::nanoseconds d) { return fake_sleep(clock, d); });
    }

    // Answers every request of `method` with `reply`.
    void answer(std::string method, ovapp::ViewCallReply reply) {
        std::lock_guard lock(document_->mutex);
        // Scripts are layered: the newest one is asked first and passes other methods on to the
        // one before. After answers for ui.showToast and ui.hideToast both are served, and a
        // second answer for ui.showToast replaces just the first.
        auto previous = std::move(document_->answer);
        document_->answer = [method = std::move(method), reply = std::move(reply),
                             previous](const nlohmann::ordered_json& request) -> std::optional<ovapp::ViewCallReply> {
            if (request.value("method", "") == method) return reply;
            return previous ? previous(request) : std::nullopt;
        };
    }
    std::vector<std::string> methods_sent() {
        std::vector<std::string> out;
        for (const auto& frame : document_->sent()) out.push_back(frame.value("method", ""));
        return out;
    }
    // Starts `expression` and runs the worker until `ready` holds.
    void start(const std::string& expression) {
        // Evaluation starts the call but does not wait for it; the caller drives the worker
        // through run_until or outcome(). The result lands in __out as "ok:" plus JSON, or as
        // "err:code:detail" without the error's name, unlike the texts settle gives. Clearing
        // __out first keeps an earlier result from being taken for this one, and the trailing 0
        // makes the script's value a plain number instead of a promise.
        ASSERT_TRUE(context_.eval("globalThis.__out = undefined; (async () => { try { __out = 'ok:' + JSON.stringify(await (" +
                                  expression + ")); } catch (e) { __out = 'err:' + e.code + ':' + (e.data && e.data.detail); } })(); 0"));
    }
    // False means that the limit passed before `ready` held, so callers must check it.
    bool run_until(const std::function<bool()>& ready) { return runtime_->run_until(ready, ostrel::testing::kWaitLimit); }
    // Waits for the call begun by start() to write __out. A call that does not finish within the
    // limit gives "never settled", so the comparison fails with a readable text instead of
    // hanging.
    std::string outcome() {
        if (!run_until([&] {
                auto out = context_.global().get("__out");
                return out && !out->is_undefined();
            }))
            return "never settled";
        return context_.global().get("__out")->as_string().value_or("?");
    }

    std::shared_ptr<ovapp::PageInstance> page_;
    std::shared_ptr<ScriptedPage> document_;
    std::shared_ptr<br::PageBridgeEndpoint> endpoint_;
    // The id of the open document session, kept for tests that revoke it or send an answer in its
    // name.
    std::uint64_t binding_ = 0;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(PageDialogs, ModalsAreSentWithTheirDefaultsAndAnsweredByThePage) {
    // The unknown field `extra` must not make the reply undecodable. The same reply serves both
    // calls below: showModal turns confirm=false into a canceled status, while confirm reduces it
    // to a plain false.
    answer("ui.showModal", json::parse(R"({"confirm": false, "extra": 1})"));
    EXPECT_EQ(settle("ov.showModal({}).then(JSON.stringify)"), R"(ok:{"status":"canceled"})");
    EXPECT_EQ(settle("ov.confirm({showCancel: false})"), "ok:false");
    ASSERT_EQ(document_->sent().size(), 2u);
    const auto modal = document_->sent()[0];
    EXPECT_TRUE(modal["id"].get<std::string>().starts_with("lv_"));
    // Compares the whole text, so field order counts as well as values; ordered_json keeps the
    // order the frame was sent in. The id differs from run to run and is spliced in from the frame
    // itself.
    EXPECT_EQ(modal.dump(), R"({"v":2,"kind":"req","id":)" + modal["id"].dump() +
                                R"(,"method":"ui.showModal","params":{"title":"","content":"","showCancel":true,"cancelText":"Cancel","cancelColor":null,"confirmText":"Confirm","confirmColor":null},"cap":"ui"})");
    EXPECT_EQ(document_->sent()[1]["params"]["showCancel"], true) << "confirm always offers cancel";
    // Drops the "lv_" prefix and compares the numbers: consecutive calls get consecutive ids, as
    // lv_7 would be followed by lv_8.
    EXPECT_EQ(std::stoull(document_->sent()[1]["id"].get<std::string>().substr(3)),
              std::stoull(modal["id"].get<std::string>().substr(3)) + 1);

    // Null is valid JSON but no modal result, so the call fails while decoding. The request was
    // still sent, which lets the check after it see that alert turned showCancel off against the
    // caller's wish.
    answer("ui.showModal", json(nullptr));
    EXPECT_EQ(settle("ov.alert({showCancel: true})"),
              "err:Error:1005:WebView modal failed: Bridge error: Failed to decode view response for 'ui.showModal': "
              "invalid type: null, expected struct ViewModalResult at line 1 column 4");
    EXPECT_EQ(document_->sent().back()["params"]["showCancel"], false);
    EXPECT_EQ(settle("ov.showModal('text')"), "err:TypeError:E_TYPE:Not JS Object");
    // The three frames are those of showModal, confirm and alert.
    EXPECT_EQ(document_->sent().size(), 3u) << "a bad argument sends nothing";
}

TEST_F(PageDialogs, APageThatNeverAnswersTimesOutAndItsEntryIsGone) {
    // No answer is scripted, so the page records the request and leaves it pending.
    start("ov.showModal({title: 'T'})");
    // Once a sleep is registered the call has been sent and is waiting on its timeout, so both the
    // frame and the pending entry can be inspected.
    ASSERT_TRUE(run_until([&] { return clock_->waiting() == 1; }));
    const auto id = document_->sent().at(0)["id"].get<std::string>();
    EXPECT_TRUE(ovapp::view_call_pending(id));
    clock_->pass_all();
    EXPECT_EQ(outcome(), "err:E_INTERNAL:WebView modal failed: Bridge error: BRIDGE_TIMEOUT: View call timed out after 15s");
    EXPECT_FALSE(ovapp::view_call_pending(id));
    // The reply is well formed and carries the right page and session, so the missing entry is
    // what makes it fail.
    EXPECT_FALSE(ovapp::complete_view_call_from_page(id, page_->instance_id, binding_, json::parse(R"({"confirm":true})")))
        << "a late answer finds nothing";
}

TEST_F(PageDialogs, CallsEndWithThePagesErrorOrItsDocument) {
    // The error has a code but an empty message; the text expected below shows "View call failed"
    // standing in for it.
    answer("ui.hideToast", std::unexpected(ovapp::ViewCallError{"E_BUSY", "", std::nullopt}));
    EXPECT_EQ(settle("ov.hideToast()"), "err:Error:1005:WebView hideToast failed: E_BUSY: View call failed");

    start("ov.showActionSheet({items: [{id: 'a', label: 'A'}]})");
    // The sheet's request is the second frame, after hideToast. Revoking before it was sent would
    // test a call without a session instead of one cut off while pending.
    ASSERT_TRUE(run_until([&] { return document_->sent().size() == 2; }));
    br::revoke_document_session(*endpoint_, binding_, "Session replaced");
    EXPECT_EQ(outcome(), "err:E_INTERNAL:WebView action sheet failed: BRIDGE_CANCELED: Document session revoked");

    // From here the endpoint has no active document, so a new call fails at once instead of
    // waiting for an answer.
    br::mark_page_unloaded(*endpoint_);

    EXPECT_EQ(settle("ov.hideToast()"),
              "err:Error:1005:WebView hideToast failed: Bridge error: View bridge has no active document session");
    app_->set_session_state(ovapp::SessionState::Closing);
    // An empty list is an error 1002 in an open app. Getting 4000 here shows that the closing
    // session is checked before the items.
    EXPECT_EQ(settle("ov.showActionSheet({items: []})"), "err:Error:4000:OvApp is closed; actionSheet suppressed");
}

TEST_F(PageDialogs, ADismissMeantForAnOlderToastLeavesTheNewestShown) {
    answer("ui.showToast", json(nullptr));
    answer("ui.hideToast", json(nullptr));
    // Toast b is shown before a is dismissed, so a's dismiss must resolve without sending a hide,
    // which would take b off the screen. The two frames checked next are the two shows.
    ASSERT_EQ(settle("(async () => { globalThis.a = await ov.showToast({title: 'a'}); "
                     "globalThis.b = await ov.showToast({title: 'b', durationMs: 0}); await a.dismiss(); return 1; })()"),
              "ok:1");
    EXPECT_EQ(methods_sent(), (std::vector<std::string>{"ui.showToast", "ui.showToast"}));
    // An explicit durationMs of 0 reaches the page as 0 and is not replaced by a default.
    EXPECT_EQ(document_->sent()[1]["params"].dump(),
              R"({"title":"b","icon":"none","image":null,"duration":0,"mask":false,"position":"center"})");
    ASSERT_EQ(settle("b.dismiss().then(() => b.dismiss()).then(() => 2)"), "ok:2");
    EXPECT_EQ(methods_sent().back(), "ui.hideToast");
    EXPECT_EQ(methods_sent().size(), 3u) << "the second dismiss of the same toast sends nothing";

    // A show that fails gives the generation back: the toast before it can still hide.
    ASSERT_EQ(settle("ov.showToast({title: 'c'}).then((c) => { globalThis.c = c; return 3; })"), "ok:3");
    // A show expects an empty result, so the number 1 fails to decode and toast d counts as not
    // shown, although its request went out.
    answer("ui.showToast", json(1));
    EXPECT_EQ(settle("ov.showToast({title: 'd'})"),
              "err:Error:1005:WebView toast failed: Bridge error: Failed to decode view response for 'ui.showToast': "
              "invalid type: 1, expected unit");
    // The last frame before this was d's show, so a hide at the end proves that c is again the
    // newest toast. Had d kept its place, c's dismiss would have sent nothing.
    ASSERT_EQ(settle("c.dismiss().then(() => 4)"), "ok:4");
    EXPECT_EQ(methods_sent().back(), "ui.hideToast");
    EXPECT_EQ(settle("ov.showToast({})"), "err:TypeError:E_MISSING_PROPERTY:Required field 'title' is missing");
}

TEST_F(PageDialogs, ActionSheetAnswersAreCheckedAgainstTheItems) {
    const std::string items = "{items: [{id: 'a', label: 'A'}, {id: 'b', label: 'B'}]}";
    struct Case {
        std::string reply;
        std::string outcome;
    };
    // With two items the valid indexes are 0 and 1, and -1 means canceled. So 1 picks "b", 2 is
    // past the end, and -2 is neither an index nor a cancellation. The second case also shows that
    // a one-element array is accepted in place of the object.
    const std::vector<Case> cases = {
        {R"({"tapIndex": 1})", R"(ok:{"status":"ok","id":"b"})"},
        {R"([-1])", R"(ok:{"status":"canceled"})"},
        {R"({"tapIndex": 2})",
         "err:Error:1005:ActionSheet callback invalid payload: tapIndex 2 is outside items length 2"},
        {R"({"tapIndex": -2})",
         "err:Error:1005:ActionSheet callback invalid payload: tapIndex -2 is not a cancellation or item index"},
    };
    for (const auto& c : cases) {
        // Each pass layers a new script over the last, and the newest one answers.
        answer("ui.showActionSheet", json::parse(c.reply));
        EXPECT_EQ(settle("ov.showActionSheet(" + items + ").then(JSON.stringify)"), c.outcome) << c.reply;
    }
    // The page gets labels without ids; it answers with an index, which the logic side maps back
    // to the item's id.
    EXPECT_EQ(document_->sent()[0]["params"].dump(), R"({"itemList":["A","B"],"cancelText":"Cancel","itemColor":"#007AFF"})");
    // Taken after the loop, so that the refusals below can be shown to add no frame.
    const auto before = document_->sent().size();
    EXPECT_EQ(settle("ov.showActionSheet({items: [{id: 'a', label: 'A'}, {id: 'a', label: 'B'}]})"),
              "err:Error:1002:Action items need unique non-empty ids and non-empty labels");
    EXPECT_EQ(settle("ov.showActionSheet({items: []})"), "err:Error:1002:items cannot be empty");
    EXPECT_EQ(document_->sent().size(), before) << "refused before the page is asked";
}

TEST_F(PageDialogs, RouterRefusalsComeBeforeThePageHost) {
    // Several cases pin which check comes first or which error is used. A `path` is refused even
    // beside a valid `page`; a string query fails conversion with a TypeError, while an array gets
    // as far as error 1002; and the number 7 is taken as the page name "7" and then not found.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ov.navigateTo()", "err:TypeError:E_TYPE:Not JS Object"},
        {"ov.navigateTo({page: 'home', query: 'x'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'query': "},
        {"ov.navigateBack(null)", "err:TypeError:E_TYPE:Not JS Object"},
        {"ov.navigateBack({delta: '1'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'delta': "},
        {"ov.redirectTo({page: 'home', path: ''})",
         "err:Error:1002:path is not supported; pass the configured page name in page"},
        {"ov.switchTab({})", "err:Error:1002:page must be a non-empty configured page name"},
        {"ov.reLaunch({page: 7})", "err:Error:1003:page name: 7"},
        {"ov.navigateTo({page: 'detail', query: [1]})", "err:Error:1002:query must be an object"},
    };
    for (const auto& [expression, expected] : cases) {
        const auto got = settle(expression);
        // Compares the beginning only, since the conversion errors go on with a detail after the
        // colon that this table leaves open.
        EXPECT_TRUE(got.starts_with(expected)) << expression << ": " << got;
    }
    // A page's name is quoted back bounded, with its length.
    const auto huge = settle("ov.navigateTo({page: 'p'.repeat(100000)})");
    EXPECT_TRUE(huge.starts_with("err:Error:1003:page name: ppp")) << huge.substr(0, 80);
    // The escaped bytes are the UTF-8 form of the ellipsis. The size given is that of the full
    // name, not of the shortened quote. Taking the minimum keeps the substr offset from wrapping
    // below zero when the text is shorter than 80 bytes.
    EXPECT_TRUE(huge.ends_with("\xe2\x80\xa6 (100000 bytes)")) << huge.substr(huge.size() - std::min<std::size_t>(huge.size(), 80));
    EXPECT_LT(huge.size(), 400u);
    EXPECT_TRUE(document_->sent().empty());
}

TEST_F(PageDialogs, SurfaceLookupPrunesDeadEntries) {
    // One entry is alive, one says it is not, and one has no `alive` at all; the last must be
    // treated as dead too.
    ASSERT_TRUE(context_.eval("globalThis.__ovSurfaces = {a: {alive: true, n: 'a'}, b: {alive: false}, c: {}}; 0"));
    // Looking up one key prunes the whole table: the next check finds `b` and `c` gone although
    // neither was asked for.
    EXPECT_EQ(settle("ov.surface.getByKey('a').n"), "ok:a");
    EXPECT_EQ(settle("Object.keys(__ovSurfaces).join()"), "ok:a");
    EXPECT_EQ(settle("String(ov.surface.getByKey('b'))"), "ok:undefined");
    EXPECT_EQ(settle("String(ov.surface.getByKey())"), "ok:undefined");
}

TEST(ViewCallTexts, DurationsAreWrittenInTheirLargestWholeUnit) {
    using namespace std::chrono_literals;
    // The unit is the largest in which the value is at least one, with a fraction where needed:
    // 1500ms gives 1.5s, while 250ms stays in milliseconds.
    EXPECT_EQ(duration_text(15s), "15s");
    EXPECT_EQ(duration_text(1500ms), "1.5s");
    EXPECT_EQ(duration_text(250ms), "250ms");
    EXPECT_EQ(duration_text(1500us), "1.5ms");
    EXPECT_EQ(duration_text(3us), "3µs");
    EXPECT_EQ(duration_text(7ns), "7ns");
}

}  // namespace
}  // namespace orvane::logic::ui
