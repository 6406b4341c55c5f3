// Page definitions, page objects and setData batching, on a logic context
// whose instance records every batch handed to the view.
#include <chrono>
#include <string>

#include <orvane/ovapp/appservice/limits.h>

#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;

// Updates page data from script and compares the JSON Patch operations that the recording instance
// receives with the expected ones. Every test starts from one bound page whose patches are
// acknowledged, so a batch goes out either after the debounce or through an explicit flush, and
// the flush promise then reports its fate. Tests that need other answers reconfigure the page port
// or acknowledge revisions themselves. Recorded batches accumulate until the next SetUp, so
// expected counts cover everything sent so far.
class SetDataTest : public LogicContextFixture {
protected:
    void SetUp() override {
        LogicContextFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function. Without this check the
        // script below would run on a context that may not exist.
        if (HasFatalFailure()) return;
        // `track` clears `settled` before attaching its handlers, so a waiter never sees the
        // outcome of a previous promise.
        eval(R"(
            __registerPage('pages/home', {
              data: { list: [1, 2], title: 'hi', nested: { keep: true } },
              onLoad() { return this.route; },
            });
            globalThis.page = __OV_CREATE_PAGE__('pages/home', '', 'page-1');
            globalThis.settled = null;
            globalThis.track = (promise) => {
              globalThis.settled = null;
              promise.then(() => { globalThis.settled = 'resolved'; },
                           (e) => { globalThis.settled = 'rejected: ' + e.message; });
            };
        )");
        bind_page("page-1", 1);
        // A flush promise waits for the acknowledgement of its batch, so without an answering page
        // the flush() helper would wait in vain.
        acknowledge_patches("page-1");
    }

    // Flushes and waits for the flush promise to settle; its outcome.
    std::string flush() {
        eval("track(page.flush())");
        // A non-fatal check, because ASSERT_TRUE cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(run_until_true("settled !== null"));
        return read("settled").get<std::string>();
    }

    // The operations of every batch so far.
    std::vector<json> batches() {
        std::vector<json> out;
        for (const auto& batch : instance->batches()) out.push_back(batch.ops);
        return out;
    }
};

TEST_F(SetDataTest, BurstBecomesOneBatchAfterTheQuietPeriod) {
    eval("page.setData({'a.b': 1})");
    // Taken before the second call, so the debounce timer can only start later than this and the
    // lower bound checked below holds however slowly the script runs.
    const auto last_call = std::chrono::steady_clock::now();
    eval("page.setData({a: {c: 2}})");
    // The page's own data changes at once; only the message to the view is delayed. The second
    // call replaces `a` as a whole, so the `b` set by the first is gone.
    EXPECT_EQ(read("page.data.a"), json::parse(R"({"c":2})"));
    EXPECT_TRUE(batches().empty()) << "nothing goes out before the quiet period";

    ASSERT_TRUE(runtime->run_until([&] { return !instance->batches().empty(); }, kPatience));
    runtime->run_for(100ms);  // a second batch would show up here

    const auto recorded = instance->batches();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_GE(recorded[0].at - last_call, kSetDataDebounce);
    // The batch compares the state before the burst with the state after it. `a` did not exist
    // before, so the two calls collapse into a single add of the final value, with no trace of
    // `a.b`.
    EXPECT_EQ(recorded[0].ops, json::parse(R"([{"op":"add","path":"/a","value":{"c":2}}])"));
    EXPECT_EQ(recorded[0].page.path, "pages/home");
    EXPECT_EQ(recorded[0].page.instance_id, "page-1");
}

TEST_F(SetDataTest, OperationsOfABurst) {
    struct Case {
        const char* what;
        const char* updates;  // statements run in one burst
        const char* ops;      // the batch, or null for no batch at all
    };
    // The operation depends on whether the path existed before the burst, not on the calls made.
    // `list` starts with two items, so list[1] is replaced and list[2] is added; `title` existed,
    // so deleting and setting it ends as a replace, while `fresh` comes and goes without any
    // operation. In a pointer "~" is written "~0" and "/" is written "~1", which turns the key
    // s/t~u into /s~1t~0u.
    const Case cases[] = {
        {"existing index replaced", "page.setData({'list[1]': 5})", R"([{"op":"replace","path":"/list/1","value":5}])"},
        {"index past the end added", "page.setData({'list[2]': 5})", R"([{"op":"add","path":"/list/2","value":5}])"},
        {"set then delete", "page.setData({fresh: 1}); page.setData({fresh: undefined})", nullptr},
        {"delete then set", "page.setData({title: undefined}); page.setData({title: 'x'})",
         R"([{"op":"replace","path":"/title","value":"x"}])"},
        {"parent then child", "page.setData({q: {m: 1}}); page.setData({'q.r': 2})",
         R"([{"op":"add","path":"/q","value":{"m":1,"r":2}}])"},
        {"escaped pointer", "page.setData({'s/t~u': 1})", R"([{"op":"add","path":"/s~1t~0u","value":1}])"},
        {"delete of a kept key", "page.setData({'nested.keep': undefined})",
         R"([{"op":"remove","path":"/nested/keep"}])"},
        {"same value changes nothing", "page.setData({title: 'hi', nested: {keep: true}})", nullptr},
        {"setPath and setDataPath", "page.setPath(['list', 0], 9); page.setDataPath('nested.n', 3)",
         R"([{"op":"replace","path":"/list/0","value":9},{"op":"add","path":"/nested/n","value":3}])"},
        {"value as it was at the call", "{ const v = {k: [1, undefined]}; page.setData({snap: v}); v.k = 2; }",
         R"([{"op":"add","path":"/snap","value":{"k":[1,null]}}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an untouched page and an empty record; otherwise the data changed by one
        // case would decide between add and replace in the next. The final SetUp is matched by the
        // framework's own TearDown.
        TearDown();
        SetUp();
        eval(c.updates);
        EXPECT_EQ(flush(), "resolved");
        const auto sent = batches();
        // The flush has still resolved in these cases: a burst that cancels itself out counts as
        // delivered.
        if (c.ops == nullptr) {
            EXPECT_TRUE(sent.empty()) << nlohmann::json(sent).dump();
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], json::parse(c.ops));
        }
    }
}

TEST_F(SetDataTest, FlushFollowsTheViewsAnswer) {
    EXPECT_EQ(flush(), "resolved") << "nothing pending";
    EXPECT_TRUE(batches().empty());

    auto port = instance->port("page-1");
    // Deferral counts as success, since the view will get the value in its snapshot, so the flush
    // resolves although no batch is recorded.
    port->set_session_ready(false);  // deferred: the Ready snapshot carries it
    eval("page.setData({x: 1})");
    EXPECT_EQ(flush(), "resolved");
    EXPECT_TRUE(batches().empty());
    port->set_session_ready(true);

    port->set_view_ready(false);  // not view-ready yet: dropped
    eval("page.setData({x: 2})");
    EXPECT_EQ(flush(), "rejected: Page state was discarded before the View received it");
    port->set_view_ready(true);

    // Here the port itself reports an error, and its text becomes the rejection message of the
    // flush.
    port->fail_with(OvAppError::web_view("view is gone"));
    eval("page.setData({x: 3})");
    EXPECT_EQ(flush(), "rejected: WebView error: view is gone");
    port->fail_with(std::nullopt);

    eval("page.setData({x: 4})");
    EXPECT_EQ(flush(), "resolved");
    ASSERT_EQ(batches().size(), 1u);
    // A replace, although no batch carrying `x` was recorded before: the state that later updates
    // are compared with moves on even when a batch is not delivered.
    EXPECT_EQ(batches()[0], json::parse(R"([{"op":"replace","path":"/x","value":4}])"));
}

TEST_F(SetDataTest, FlushesSettleInTheOrderOfTheirBatchesWhateverOrderTheAcksCome) {
    auto port = instance->port("page-1");
    ASSERT_TRUE(port);
    std::vector<std::uint64_t> held;  // revisions sent, not yet acknowledged
    // With this observer patches are only collected and stay unanswered, so the test decides when
    // each revision is acknowledged. Patches without an `ack` member expect no answer and are
    // skipped.
    port->observe([&](const RecordingPagePort::Sent& sent) {
        if (sent.kind == kKindStatePatch && sent.record.contains("ack")) held.push_back(sent.record["rev"].get<std::uint64_t>());
    });
    // The first flush takes {x: 1}, so the second finds nothing to send, and the third carries {x:
    // 2}. That makes three promises but only two revisions to acknowledge.
    eval(R"(
        globalThis.order = [];
        page.setData({x: 1});
        page.flush().then(() => order.push('first'));
        page.flush().then(() => order.push('nothing pending'));
        page.setData({x: 2});
        page.flush().then(() => order.push('second'));
    )");
    ASSERT_TRUE(runtime->run_until([&] { return held.size() == 2; }, kPatience));
    // Gives promise callbacks that are already due a chance to run, so that an empty `order`
    // really means nothing has settled.
    runtime->poll();
    EXPECT_EQ(read("order"), json::array()) << "an empty flush waits for the batch before it";

    auto service = page_service("page-1");
    // Acknowledges the newer revision first; the 1 matches the number given to bind_page in SetUp.
    ASSERT_TRUE(run_task(*runtime, apply_state_ack(service, 1, held[1])));
    runtime->poll();
    EXPECT_EQ(read("order"), json::array()) << "the second ack waits for the first";

    ASSERT_TRUE(run_task(*runtime, apply_state_ack(service, 1, held[0])));
    // The missing first ack releases all three at once, the second batch's earlier ack having been
    // kept.
    ASSERT_TRUE(run_until_true("order.length === 3"));
    EXPECT_EQ(read("order"), json::parse(R"(["first","nothing pending","second"])"));
    // The observer refers to the local `held`, while the port belongs to the instance, so it has
    // to be removed before this function returns.
    port->observe(nullptr);
}

TEST_F(SetDataTest, RefusedUpdatesAndData) {
    struct Case {
        const char* source;
        const char* message;
    };
    // JSON.stringify alone would let several of these through in altered form: NaN becomes null,
    // and functions and symbol keys are dropped. They are refused so that the page's data and the
    // view's copy cannot drift apart. A symbol key counts even when it is not enumerable. The path
    // cases rely on the initial data, where `title` is a string and `nested` is an object, not an
    // array. The 100000-level value must end in the same message as the 1001-level one.
    const Case cases[] = {
        {"page.setData({d: new Date()})", "Page data cannot contain class instances"},
        {"page.setData({d: NaN})", "Page data must be acyclic JSON values"},
        {"page.setData({d: () => 1})", "Page data must be acyclic JSON values"},
        {"const o = {}; o.self = o; page.setData({d: o})", "Page data must be acyclic JSON values"},
        {"page.setData({d: {[Symbol('s')]: 1}})", "Page data cannot contain symbol keys"},
        {"page.setData({d: Object.defineProperty({}, Symbol('h'), {value: 1})})", "Page data cannot contain symbol keys"},
        {"page.setData({a: 1, [Symbol('top')]: 1})", "Page data cannot contain symbol keys"},
        {"page.setData(5)", "setData: Invalid updates"},
        {"page.setData({'': 1})", "setData: Invalid path"},
        {"page.setData({'title.x': 1})", "setData: Cannot set path \"title\", parent is not an object"},
        {"page.setData({'nested[0]': 1})", "setData: Cannot set array index on non-array at \"nested\""},
        {"page.setPath([], 1)", "setPath: Invalid path"},
        {"page.setPath(['a', -1], 1)", "setPath: Invalid path"},
        {"page.setDataPath('', 1)", "setDataPath: Invalid path"},
        {"{ let v = 0; for (let i = 0; i < 1001; i++) v = [v]; page.setData({d: v}) }",
         "value nests deeper than 1000 levels of arrays and objects"},
        {"{ let v = 0; for (let i = 0; i < 100000; i++) v = {v}; page.setData({d: v}) }",
         "value nests deeper than 1000 levels of arrays and objects"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrown(c.source), c.message) << c.source;
    // A shared object in two branches is no cycle.
    EXPECT_EQ(thrown("const s = {k: 1}; page.setData({d: {a: s, b: s}})"), "");
    // The limit is inclusive: 1000 arrays around the 0 pass, while 1001 are refused above.
    EXPECT_EQ(thrown("{ let v = 0; for (let i = 0; i < 1000; i++) v = [v]; page.setData({d: v}) }"), "");
    // Nested arrays with names beside their indexes: each member is walked
    // once, not once for the check and again for the text at every level.
    EXPECT_EQ(thrown("{ let v = 0; for (let i = 0; i < 40; i++) { v = [v, i]; v.tag = i; } page.setData({d: v}) }"), "");
    // Only the innermost of the 40 arrays, made when i is 0, carries a function as `tag`; the
    // others carry 1. The check therefore has to reach the deepest level and look at named
    // members, even though JSON text of an array leaves them out.
    EXPECT_EQ(thrown("{ let v = 0; for (let i = 0; i < 40; i++) { v = [v]; v.tag = i ? 1 : () => 1; } page.setData({d: v}) }"),
              "Page data must be acyclic JSON values");
}

// The batch carries each value as the script's own JSON.stringify writes it:
// escapes, wide characters, numbers, and only enumerable string keys.
TEST_F(SetDataTest, ValueTextsMatchTheScriptsOwnJson) {
    eval(R"(
        globalThis.tricky = {
          quotes: 'say "hi" \\ back/slash',
          controls: '\b\f\n\r\t\u0001\u001f\u007f',
          wide: '\u00e9 \u2013 \ud7ff \ue000 \u{1F600}',
          numbers: [0, -0, 1.5, 1e21, -7, 2 ** 53, 0.1 + 0.2],
          nested: [[], {}, [null, true, false, undefined], {u: undefined}],
        };
        Object.defineProperty(tricky, 'hidden', {value: 1, enumerable: false});
        tricky.nested.push(Object.defineProperty([1], 'extra', {value: 2, enumerable: false}));
        page.setData({tricky});
    )");
    EXPECT_EQ(flush(), "resolved");
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 1u);
    // Both sides are compared as parsed JSON, so a different but equivalent spelling of an escape
    // or number would still match.
    EXPECT_EQ(sent[0][0]["value"], json::parse(read("JSON.stringify(tricky)").get<std::string>()));
    EXPECT_FALSE(sent[0][0]["value"].contains("hidden"));
}

TEST_F(SetDataTest, PageCreation) {
    // onLoad returns this.route, so the result also shows that the method runs with the page as
    // `this`.
    EXPECT_EQ(read("page.onLoad()"), "pages/home");
    EXPECT_EQ(read("typeof page._setData"), "function");
    EXPECT_EQ(read("Object.getOwnPropertyDescriptor(page, 'signal').writable"), false);
    // Creating a page must not bring the helper back into the logic's reach.
    EXPECT_EQ(read("'__ovCaptureTimers' in globalThis"), false);

    struct Case {
        const char* source;
        const char* message;
    };
    // Every case that registers a definition uses its own path, because all of them run in one
    // context and registrations stay in place.
    const Case cases[] = {
        {"__OV_CREATE_PAGE__('pages/none', '', '')", "PageInstance not found: pages/none"},
        {"__registerPage('p/s', {signal: 1}); __OV_CREATE_PAGE__('p/s', '', '')",
         "Page member 'signal' is reserved by the runtime"},
        {"__registerPage('p/o', {opener: 1}); __OV_CREATE_PAGE__('p/o', '', '')",
         "Page member 'opener' is reserved by the runtime"},
        {"__registerPage('p/d', {data: {when: new Date()}}); __OV_CREATE_PAGE__('p/d', '', '')",
         "Page data cannot contain class instances"},
        {"__registerPage('', {})",
         "__registerPage() called without page path. This indicates a build configuration issue."},
        {"Page({})", "Page() should be transformed at build time. Rebuild the logic bundle with the Orvane CLI."},
        {"PageInstance({})",
         "PageInstance() should be transformed at build time. Rebuild the logic bundle with the Orvane CLI."},
    };
    for (const auto& c : cases) EXPECT_EQ(thrown(c.source), c.message) << c.source;

    // Two pages of one definition: each keeps its own route; the shared
    // configuration holds the last one.
    eval(R"(
        const shared = { data: {} };
        __registerPage('tabs/def', shared);
        globalThis.first = __OV_CREATE_PAGE__('tabs/one', 'tabs/def', 'i1');
        globalThis.second = __OV_CREATE_PAGE__('tabs/two', 'tabs/def', 'i2');
        globalThis.sharedConfig = shared;
    )");
    // The second argument selects the definition and the first becomes the route. Creating
    // 'tabs/two' overwrites the route on the shared configuration, yet `first` still reports
    // 'tabs/one', so a page must not read its route from there.
    EXPECT_EQ(read("[first.route, second.route, sharedConfig.route]"), json::parse(R"(["tabs/one","tabs/two","tabs/two"])"));
}

TEST_F(SetDataTest, UnloadedPageDropsItsPendingState) {
    // Leaves two kinds of unfinished state behind: {x: 1} is flushed but not yet acknowledged, and
    // {y: 1} is still waiting for the debounce. Cancelling has to reject the first, drop the
    // second and abort the page's signal.
    eval(R"(
        globalThis.aborted = false;
        page.signal.addEventListener('abort', () => { aborted = true; });
        globalThis.pendingFlush = null;
        page.setData({x: 1});
        page.flush().catch((e) => { pendingFlush = e.message; });
        page.setData({y: 1});
        page._cancelPendingSetData();
    )");
    ASSERT_TRUE(run_until_true("pendingFlush !== null"));
    EXPECT_EQ(read("pendingFlush"), "Page unloaded before its state was flushed");
    EXPECT_EQ(read("aborted"), true);
    // After unload the two calls differ: setData is silently ignored, while flush rejects, so a
    // caller waiting on it is not left hanging.
    EXPECT_EQ(thrown("page.setData({z: 1})"), "") << "ignored once unloaded";
    eval("globalThis.late = null; page.flush().catch((e) => { late = e.message; })");
    ASSERT_TRUE(run_until_true("late !== null"));
    EXPECT_EQ(read("late"), "Cannot flush an unloaded page");

    runtime->run_for(100ms);  // the cancelled debounce never fires
    const auto sent = batches();
    ASSERT_EQ(sent.size(), 1u) << "only the flushed batch went out";
    // The batch for `x` was sent even though its flush was rejected; the rejection only says that
    // delivery was never confirmed.
    EXPECT_EQ(sent[0], json::parse(R"([{"op":"add","path":"/x","value":1}])"));
}

TEST_F(SetDataTest, ReplacedGlobalTimersDoNotHoldBackABatch) {
    // These replacements never run a callback. They are installed before the first setData, so the
    // debounce must not look up the global timers at that point, or the batch would never leave.
    eval(R"(
        globalThis.setTimeout = () => 0;
        globalThis.clearTimeout = () => {};
        page.setData({x: 1});
    )");
    // No flush is called here, so only the debounce timer can produce this batch.
    ASSERT_TRUE(runtime->run_until([&] { return !instance->batches().empty(); }, kPatience));
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
