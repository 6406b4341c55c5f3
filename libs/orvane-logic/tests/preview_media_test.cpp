// ov.previewMedia against a recording preview host: the checks of the
// argument, the request the host gets, and the controller following the
// host's reports, an abort and a refusal.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/media_preview_host.h"

namespace orvane::logic::media {
namespace preview_media_cases {

namespace msg = messaging;

// The process has one preview host slot; every test of this binary shares
// this host and tells it how to answer.
struct RecordingHost {
    // Guards the three fields below. The host callbacks, reset() and the tests take it before
    // touching them, and since std::mutex is not recursive, no caller may hold it while calling
    // reset(), last_request() or request_count().
    std::mutex mutex;
    std::vector<platform::MediaPreviewRequest> requests;
    // Ids handed to close_media_preview, in call order. The abort test pins that the id is the
    // request's completion subscription.
    std::vector<std::uint64_t> dismissed;
    // While set, preview_media answers Refused with this text and records no request.
    std::optional<std::string> refusal;

    static RecordingHost& get() {
        // The static initialiser runs once per process, so the slot is registered once. The
        // recording object comes from new and is not deleted, which keeps the raw pointer captured
        // by both callbacks valid for as long as the registered slot may call them.
        static auto* host = [] {
            auto* recording = new RecordingHost;
            auto slot = std::make_shared<platform::MediaPreviewHost>();
            slot->preview_media = [recording](platform::MediaPreviewRequest request)
                -> std::expected<void, platform::MediaPreviewError> {
                std::lock_guard lock(recording->mutex);
                // Checked before the push, so a refused request never shows up in requests or in
                // request_count().
                if (recording->refusal)
                    return std::unexpected(
                        platform::MediaPreviewError{platform::MediaPreviewError::Kind::Refused, *recording->refusal});
                recording->requests.push_back(std::move(request));
                return {};
            };
            slot->close_media_preview = [recording](std::uint64_t id) {
                std::lock_guard lock(recording->mutex);
                recording->dismissed.push_back(id);
            };
            (void)platform::register_media_preview_host(slot);
            return recording;
        }();
        return *host;
    }
    // Clears what was recorded but leaves the host registered. It runs in both SetUp and TearDown,
    // so a refusal set by one test cannot reach the next.
    void reset() {
        std::lock_guard lock(mutex);
        requests.clear();
        dismissed.clear();
        refusal.reset();
    }
};

// Sends the text as a JSON payload to one subscription, standing in for a report from the host.
// The text is not checked here, which lets tests send malformed reports such as "not json".
void publish(std::uint64_t id, std::string text) { msg::messaging_publish(id, msg::MessagePayload::from_json(std::move(text))); }

// Runs a mini-app script against the shared recording host. Tests start a preview from script,
// take the subscription ids from last_request(), publish reports to them and read the outcome back
// as text.
class PreviewMedia : public testing::AppScriptTest {
protected:
    PreviewMedia() : AppScriptTest("app.previewmedia") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // looked for here; otherwise the set-up would go on without a usable context.
        if (HasFatalFailure()) return;
        host_.reset();
        start_script();
        if (HasFatalFailure()) return;
        // Enabled before any test body runs, since the abort tests construct an AbortController.
        // fakeSignal below is a plain object and does not depend on it.
        ASSERT_TRUE(context_.enable_modules({"abort"}));
        // fakeSignal only counts listener calls and never fires an abort, so added and removed
        // show whether registration is balanced. outcome turns a settled promise into comparable
        // text: a value {status: 'presented'} becomes ok:{"status":"presented"}, and an error
        // becomes err:name:code:message, with :detail appended only when the error has data. The
        // trailing 0 gives the evaluation a plain result instead of a function.
        ASSERT_TRUE(context_.eval(R"(
            globalThis.fakeSignal = (aborted) => {
              const s = { aborted, added: 0, removed: 0 };
              s.addEventListener = () => { s.added++; };
              s.removeEventListener = () => { s.removed++; };
              return s;
            };
            globalThis.outcome = (p) => p.then((v) => 'ok:' + JSON.stringify(v),
                                                (e) => 'err:' + e.name + ':' + e.code + ':' + e.message +
                                                       (e.data ? ':' + e.data.detail : ''));
            0)"));
    }
    // The recording is cleared before the base fixture takes the app down.
    void TearDown() override {
        host_.reset();
        AppScriptTest::TearDown();
    }

    // Never fails the test itself: a script error comes back as "threw: ..." and a value without a
    // text form as "?", so the mismatch shows up in the caller's EXPECT_EQ.
    std::string eval_text(const std::string& source) {
        auto value = context_.eval(source);
        if (!value) return "threw: " + value.error().message;
        return value->to_string().value_or("?");
    }
    // What the call throws ("<bizCode or code> <detail or message>"), else "returned".
    std::string thrown_by(const std::string& arg) {
        // The argument is pasted in as source text, so an empty string makes a call with no
        // argument at all. When nothing is thrown the preview really has started and its request
        // has reached the host.
        return eval_text("(() => { try { ov.previewMedia(" + arg +
                         "); return 'returned'; } catch (e) { return (e.data ? e.data.bizCode + ' ' + e.data.detail "
                         ": e.name + ' ' + e.message); } })()");
    }
    // Returns a copy taken under the lock, so the caller can use it while more requests arrive.
    // Before the first request it is a default-constructed one, which is why tests compare ids or
    // assert sizes.
    platform::MediaPreviewRequest last_request() {
        std::lock_guard lock(host_.mutex);
        return host_.requests.empty() ? platform::MediaPreviewRequest{} : host_.requests.back();
    }
    std::size_t request_count() {
        std::lock_guard lock(host_.mutex);
        return host_.requests.size();
    }
    // Evaluates the condition again on each poll, for up to 30 seconds. A condition that throws or
    // is not a boolean counts as false, so a typo in it ends in a timeout rather than an error
    // message. Conditions may have side effects, and those repeat with each poll.
    bool wait_for(const std::string& condition) {
        return runtime_->run_until(
            [&] {
                auto v = context_.eval(condition);
                return v && v->as_bool().value_or(false);
            },
            std::chrono::seconds(30));
    }

    // The same object for all tests of the binary, so its contents are only meaningful between
    // SetUp and TearDown.
    RecordingHost& host_ = RecordingHost::get();
};

// Each row is a faulty argument with the exact text it must throw. Where a row has two faults, the
// expected text shows which check comes first.
TEST_F(PreviewMedia, ArgumentsAreCheckedTypesFirstThenValues) {
    struct Row {
        const char* arg;
        const char* thrown;
    };
    // An empty sources array alone reports the missing item, but with advance: 5 beside it the
    // wrong type is reported first. For rotate, 45 passes the integer check and is then refused by
    // value, while 90.5, -90 and 70000 all get the integer message. The prefix sources[0]. appears
    // only for the list form, not for a single path.
    const Row rows[] = {
        {"5", "1002 previewMedia expects a string path or an options object"},
        {"", "1002 previewMedia expects a string path or an options object"},
        {"{path: 5}", "1002 previewMedia path must be a string"},
        {"{path: 'a.png', signal: 1}", "1002 previewMedia signal must be an AbortSignal"},
        {"{sources: 'a.png'}", "1002 previewMedia sources must be an array"},
        {"{sources: []}", "1002 previewMedia requires at least one item"},
        {"{sources: [], advance: 5}", "1002 previewMedia advance must be a string"},
        {"{sources: [{path: 'a.png'}, 7]}", "1002 previewMedia sources[1] must be an object"},
        {"{sources: [{path: 'a.png', rotate: 45}]}", "1002 previewMedia invalid rotate: 45"},
        {"{sources: [{path: 'a.png', rotate: 90.5}]}", "1002 previewMedia sources[0].rotate must be an integer"},
        {"{sources: [{path: 'a.png', rotate: -90}]}", "1002 previewMedia sources[0].rotate must be an integer"},
        {"{sources: [{path: 'a.png', rotate: 70000}]}", "1002 previewMedia sources[0].rotate must be an integer"},
        {"{path: 'a.png', rotate: '90'}", "1002 previewMedia rotate must be an integer"},
        {"{sources: [{path: 'a.png'}], startIndex: 1.5}", "1002 previewMedia startIndex must be a finite integer"},
        {"{sources: [{path: 'a.png'}], startIndex: Infinity}", "1002 previewMedia startIndex must be a finite integer"},
        {"{sources: [{path: 'a.png'}], startIndex: '1'}", "1002 previewMedia startIndex must be a number"},
        {"{path: 'a.png', advance: 'jump'}", "1002 previewMedia invalid advance: jump"},
        {"{path: 'a.png', showIndexIndicator: 'yes'}", "1002 previewMedia showIndexIndicator must be a boolean"},
        // the advance value is judged only after every item was normalised
        {"{sources: [{}], advance: 'jump'}", "1002 previewMedia item requires path"},
        // an empty object passes the shape test and fails once the listener is looked for
        {"{path: 'a.png', signal: {}}", "1002 previewMedia signal must be an AbortSignal"},
    };
    for (const auto& row : rows) EXPECT_EQ(thrown_by(row.arg), row.thrown) << row.arg;
    // No faulty argument may reach the host. SetUp cleared the list, so the count covers just
    // these rows.
    EXPECT_EQ(request_count(), 0u);
}

// Checks the defaults and corrections applied between the script's argument and the host's
// request, one preview per row.
TEST_F(PreviewMedia, TheHostGetsTheNormalisedRequest) {
    struct Row {
        const char* arg;
        std::int32_t start;
        platform::MediaPreviewAdvance advance;
        bool indicator;
        std::size_t items;
    };
    using A = platform::MediaPreviewAdvance;
    // startIndex is clamped to the list: -4 becomes 0, 99 with three items becomes 2, and 3 with a
    // single path becomes 0. advance is trimmed and compared without case, so ' LOOP ' is Loop,
    // and an empty string means Manual. The indicator defaults to true for several items and false
    // for one, but an explicit false wins. A null signal counts as no signal.
    const Row rows[] = {
        {"'ov://userdata/a.png'", 0, A::Manual, false, 1},
        {"{path: 'a.png', startIndex: 3}", 0, A::Manual, false, 1},
        {"{sources: [{path: 'a.png'}, {path: 'b.png'}, {path: 'c.png'}], startIndex: -4}", 0, A::Manual, true, 3},
        {"{sources: [{path: 'a.png'}, {path: 'b.png'}, {path: 'c.png'}], startIndex: 99}", 2, A::Manual, true, 3},
        {"{path: 'a.png', advance: ' LOOP '}", 0, A::Loop, false, 1},
        {"{path: 'a.png', advance: ''}", 0, A::Manual, false, 1},
        {"{sources: [{path: 'a.png'}, {path: 'b.mp4'}], advance: 'next', showIndexIndicator: false}", 0, A::Next, false,
         2},
        {"{path: 'a.png', signal: null}", 0, A::Manual, false, 1},
    };
    for (const auto& row : rows) {
        // An ASSERT, because after a throw last_request() would still return the previous row's
        // request and the checks below would judge the wrong one.
        ASSERT_EQ(thrown_by(row.arg), "returned") << row.arg;
        const auto request = last_request();
        EXPECT_EQ(request.start_index, row.start) << row.arg;
        EXPECT_EQ(request.advance, row.advance) << row.arg;
        EXPECT_EQ(request.index_indicator, row.indicator) << row.arg;
        EXPECT_EQ(request.items.size(), row.items) << row.arg;
        EXPECT_NE(request.completion_subscription, 0u);
        // The ids must rise from completion to presented to change, which pins the relative order
        // of the three subscriptions.
        EXPECT_LT(request.completion_subscription, request.presented_subscription);
        EXPECT_LT(request.presented_subscription, request.change_subscription);
        // Ends this row's preview before the next one starts, so it is not left waiting for an end
        // report.
        publish(request.completion_subscription, R"({"reason":"manual","lastIndex":0})");
    }
    // Still the request of the last row, {path: 'a.png', signal: null}, since publishing an end
    // report removes nothing from the recording.
    const auto request = last_request();
    // Has to stop the test on a mismatch, as items[0] is read next.
    ASSERT_EQ(request.items.size(), 1u);
    // A path of the app's own files goes to the host resolved; the script keeps the text it wrote.
    EXPECT_TRUE(request.items[0].target.starts_with('/') && request.items[0].target.ends_with("/a.png"))
        << request.items[0].target;
    EXPECT_EQ(request.app_id, "app.previewmedia");
}

// Walks one preview through its life: presented, a run of change reports, the end, and then a
// report that must have no effect.
TEST_F(PreviewMedia, TheControllerFollowsPresentationChangesAndTheEnd) {
    // The first change listener is removed twice to show that a second off() does no harm, and the
    // second listener must still be called. The expected text pins the order of the controller's
    // keys, the type taken from the file name (a.png is an image), current starting at the first
    // source, and exactly one abort listener.
    ASSERT_EQ(eval_text(R"(
        globalThis.sig = fakeSignal(false);
        globalThis.seen = [];
        globalThis.c = ov.previewMedia({signal: sig, startIndex: 0,
          sources: [{path: 'ov://userdata/a.png'}, {path: 'b.png'}, {path: 'c.mp4'}]});
        globalThis.off = c.onChange(() => {});
        off(); off();
        c.onChange((cur) => seen.push(cur.index + '=' + cur.source.path + '/' + cur.source.type));
        outcome(c.presented).then((t) => { globalThis.presentedOut = t; });
        outcome(c.completed).then((t) => { globalThis.completedOut = t; });
        JSON.stringify(Object.keys(c)) + ' ' + JSON.stringify(c.current) + ' ' + sig.added)"),
              R"(["current","onChange","__ovChangePump","presented","completed"] )"
              R"({"index":0,"source":{"path":"ov://userdata/a.png","type":"image"}} 1)");
    const auto request = last_request();
    // An empty object is enough here; presented resolves without any field from the report.
    publish(request.presented_subscription, "{}");
    ASSERT_TRUE(wait_for("globalThis.presentedOut !== undefined"));
    EXPECT_EQ(eval_text("presentedOut"), R"(ok:{"status":"presented"})");

    // Repeats, out-of-range indexes and unreadable reports are skipped; more
    // reports than a bounded queue holds still end at the latest index.
    for (const char* change : {R"({"index":1})", R"({"index":1})", R"({"index":9})", R"({"index":-1})", "not json",
                               R"({"index":"2"})", R"({"index":2})"})
        publish(request.change_subscription, change);
    // Of the seven reports above only the first index 1 and the final index 2 count, which gives
    // two calls. These twenty alternate 1, 0, 1, 0, so each differs from the one before and adds a
    // call: 22 in total. The last has i = 19, which is odd, so the index ends at 0.
    for (int i = 0; i < 20; ++i) publish(request.change_subscription, i % 2 ? R"({"index":0})" : R"({"index":1})");
    ASSERT_TRUE(wait_for("seen.length >= 22"));
    EXPECT_EQ(eval_text("seen.slice(0, 3).join()"), "1=b.png/image,2=c.mp4/video,1=b.png/image");
    // wait_for only asked for at least 22 calls; this pins exactly 22, and current agreeing with
    // the last report.
    EXPECT_EQ(eval_text("c.current.index + ' ' + seen.length"), "0 22");

    // lastIndex 7 is clamped to 2, the last of three sources. current is 0 at this moment, so the
    // result shows that the index comes from the end report and not from current.
    publish(request.completion_subscription, R"({"reason":"completed","lastIndex":7})");
    ASSERT_TRUE(wait_for("globalThis.completedOut !== undefined"));
    EXPECT_EQ(eval_text("completedOut"), R"(ok:{"reason":"completed","index":2,"source":{"path":"c.mp4","type":"video"}})");
    // Balances the single registration counted above: the abort listener is taken off once the
    // preview has ended.
    ASSERT_TRUE(wait_for("sig.removed === 1"));
    // The change subscription is gone with the preview: the pump has ended.
    ASSERT_TRUE(wait_for("(c.__ovChangePump.then(() => { globalThis.pumpDone = true; }), globalThis.pumpDone === true)"));
    // Published after the pump has ended. The pending jobs are run so that a listener call, if one
    // were queued, would happen before the count is compared.
    publish(request.change_subscription, R"({"index":1})");
    runtime_->run_pending_jobs();
    EXPECT_EQ(eval_text("seen.length"), "22");
}

// Covers end reports that cannot be read, a lost subscription and a usable report that comes
// before presentation. Both promises must settle in each case.
TEST_F(PreviewMedia, UnusableEndReportsRejectCompleted) {
    struct Row {
        std::optional<std::string> report;  // none: the host drops the subscription
        const char* completed;
        const char* presented;
    };
    // In the first three rows completed rejects and presented resolves as notPresented with reason
    // failed; a reason of one blank counts as empty. The last row is usable: lastIndex -3 is
    // clamped to 0, completed resolves, and presented says closed because no presented report came
    // first.
    const Row rows[] = {
        {"not json", "err:Error:E_INTERNAL:Internal error:previewMedia invalid payload: syntax error",
         R"(ok:{"status":"notPresented","reason":"failed"})"},
        {R"({"reason":" ","lastIndex":0})",
         "err:Error:E_INTERNAL:Internal error:previewMedia payload reason must be a non-empty string",
         R"(ok:{"status":"notPresented","reason":"failed"})"},
        {std::nullopt, "err:Error:E_INTERNAL:Internal error:previewMedia callback channel closed",
         R"(ok:{"status":"notPresented","reason":"failed"})"},
        {R"({"reason":"manual","lastIndex":-3})",
         R"(ok:{"reason":"manual","index":0,"source":{"path":"a.png","type":"image"}})",
         R"(ok:{"status":"notPresented","reason":"closed"})"},
    };
    for (const auto& row : rows) {
        // p and d are set back to undefined for each row; otherwise the wait below would pass at
        // once on the texts of the previous row.
        ASSERT_EQ(eval_text("globalThis.c = ov.previewMedia('a.png'); globalThis.p = undefined; globalThis.d = undefined;"
                            "outcome(c.presented).then((t) => { p = t; }); outcome(c.completed).then((t) => { d = t; }); 0"),
                  "0");
        const auto request = last_request();
        // Dropping the subscription without a report takes the place of a host that goes away, and
        // must reject completed rather than leave it pending.
        if (row.report) publish(request.completion_subscription, *row.report);
        else msg::messaging_unsubscribe(request.completion_subscription);
        ASSERT_TRUE(wait_for("d !== undefined && p !== undefined"));
        EXPECT_EQ(eval_text("d"), row.completed);
        EXPECT_EQ(eval_text("p"), row.presented);
    }
}

// No presented report is sent, so the abort has to settle both promises: completed rejects, while
// presented resolves with reason canceled.
TEST_F(PreviewMedia, AnAbortDismissesThePreviewAndRejectsCompleted) {
    ASSERT_EQ(eval_text(R"(
        globalThis.ac = new AbortController();
        globalThis.c = ov.previewMedia({path: 'a.png', signal: ac.signal});
        outcome(c.presented).then((t) => { globalThis.presentedOut = t; });
        outcome(c.completed).then((t) => { globalThis.completedOut = t; });
        0)"),
              "0");
    const auto request = last_request();
    ASSERT_EQ(eval_text("ac.abort(); 0"), "0");
    ASSERT_TRUE(wait_for("globalThis.completedOut !== undefined && globalThis.presentedOut !== undefined"));
    EXPECT_EQ(eval_text("completedOut"), "err:AbortError:E_ABORT:previewMedia aborted");
    EXPECT_EQ(eval_text("presentedOut"), R"(ok:{"status":"notPresented","reason":"canceled"})");
    {
        // Held only within this block, because the host callbacks lock the same mutex and more
        // jobs are run further down.
        std::lock_guard lock(host_.mutex);
        // The host is asked to close the preview once, and the size must be right before the
        // element is read.
        ASSERT_EQ(host_.dismissed.size(), 1u);
        EXPECT_EQ(host_.dismissed[0], request.completion_subscription);
    }
    // A late end report goes nowhere.
    publish(request.completion_subscription, R"({"reason":"completed","lastIndex":0})");
    // Gives the late report a chance to act. The text must stay as it was, since completed had
    // already rejected.
    runtime_->run_pending_jobs();
    EXPECT_EQ(eval_text("completedOut"), "err:AbortError:E_ABORT:previewMedia aborted");
}

// The first half lets an end report and an abort compete; the second looks at the error a plain
// abort produces.
TEST_F(PreviewMedia, AnEndReportReadyWithAnAbortWinsAndAnAbortCarriesNoData) {
    ASSERT_EQ(eval_text(R"(
        globalThis.ac = new AbortController();
        globalThis.c = ov.previewMedia({path: 'a.png', signal: ac.signal});
        outcome(c.completed).then((t) => { globalThis.completedOut = t; });
        0)"),
              "0");
    const auto request = last_request();
    // Both are ready before the worker looks at either.
    publish(request.completion_subscription, R"({"reason":"closed","lastIndex":0})");
    // The abort is raised after the report was published, with no runtime wait in between, so the
    // result depends on which is preferred and not on which came first.
    ASSERT_EQ(eval_text("ac.abort(); 0"), "0");
    ASSERT_TRUE(wait_for("globalThis.completedOut !== undefined"));
    EXPECT_EQ(eval_text("completedOut"), R"(ok:{"reason":"closed","index":0,"source":{"path":"a.png","type":"image"}})");
    {
        // Because the end report won, the host must not be asked to close a preview it has already
        // ended.
        std::lock_guard lock(host_.mutex);
        EXPECT_TRUE(host_.dismissed.empty());
    }

    // A second preview with its own AbortController, as the first one is already aborted.
    // String(e.data) turns a missing data into the text "undefined", which can be compared and
    // waited for.
    ASSERT_EQ(eval_text(R"(
        globalThis.ac2 = new AbortController();
        globalThis.c2 = ov.previewMedia({path: 'a.png', signal: ac2.signal});
        c2.completed.catch((e) => { globalThis.abortData = String(e.data) + ' ' + e.name; });
        ac2.abort(); 0)"),
              "0");
    ASSERT_TRUE(wait_for("globalThis.abortData !== undefined"));
    EXPECT_EQ(eval_text("abortData"), "undefined AbortError");
}

// The signal here has no addEventListener, yet it is accepted, whereas an empty object is rejected
// in the argument test: aborted is looked at before the listener is needed.
TEST_F(PreviewMedia, AnAlreadyAbortedSignalShowsNothing) {
    ASSERT_EQ(eval_text(R"(
        globalThis.c = ov.previewMedia({path: 'ov://userdata/a.png', signal: {aborted: true}});
        outcome(c.presented).then((t) => { globalThis.presentedOut = t; });
        outcome(c.completed).then((t) => { globalThis.completedOut = t; });
        JSON.stringify(Object.keys(c)) + ' ' + c.current.source.path)"),
              R"(["current","onChange","presented","completed"] ov://userdata/a.png)");
    // The controller is still returned with current filled in, but without __ovChangePump, and its
    // promises settle just as after a later abort.
    ASSERT_TRUE(wait_for("globalThis.completedOut !== undefined && globalThis.presentedOut !== undefined"));
    EXPECT_EQ(eval_text("completedOut"), "err:AbortError:E_ABORT:previewMedia aborted");
    EXPECT_EQ(eval_text("presentedOut"), R"(ok:{"status":"notPresented","reason":"canceled"})");
    // The host is never asked, so there is nothing to dismiss either.
    EXPECT_EQ(request_count(), 0u);
}

TEST_F(PreviewMedia, AHostRefusalLeavesNoListenerAndNoSubscription) {
    {
        // Set under the lock because preview_media reads it under the same lock. TearDown clears
        // it again.
        std::lock_guard lock(host_.mutex);
        host_.refusal = "failed to spawn preview thread: busy";
    }
    EXPECT_EQ(eval_text("globalThis.sig = fakeSignal(false); 0"), "0");
    // A refusal is thrown by the call itself rather than through completed, with the host's text
    // passed on unchanged as the detail.
    EXPECT_EQ(thrown_by("{path: 'a.png', signal: sig}"), "1005 failed to spawn preview thread: busy");
    // One added and one removed: the listener is registered before the host answers, so the
    // refusal has to undo it.
    EXPECT_EQ(eval_text("sig.added + ',' + sig.removed"), "1,1");
}

}  // namespace preview_media_cases
}  // namespace orvane::logic::media
