// Task objects with a one-consumer progress stream, in a real script context.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/logic/progress_iterator.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

// A producer that delivers three events then ends; `cancel`, `pause` and
// `resume` are plain functions remembered in `original` for identity checks.
constexpr std::string_view kProducer = R"(
(() => {
  const events = [1, 2, 3];
  let closed = false;
  const it = {
    next() { return Promise.resolve(closed || events.length === 0 ? { done: true }
                                                                  : { done: false, value: events.shift() }); },
    return() { closed = true; return Promise.resolve({ done: true }); },
    pause() {}, resume() {}, cancel() {},
  };
  globalThis.original = { pause: it.pause, resume: it.resume, cancel: it.cancel };
  globalThis.iterator = it;
  return it;
})())";

// Builds task objects from script-made producers and keeps the native end of the result promise,
// so a test decides when the result settles.
class ProgressIteratorTest : public testing::ScriptContextTest {
protected:
    // Builds the global `task` from a fresh producer; the result promise's
    // capability stays in `result_`.
    void make_task(std::vector<std::string_view> controls) {
        // Evaluating the source anew gives each task its own events and closed flag, and replaces
        // the globals original and iterator used for comparison.
        auto iterator = value_of(std::string(kProducer));
        auto result = context_.new_promise();
        ASSERT_TRUE(result);
        // Kept so that ResultSettlesWhetherOrNotProgressIsRead can resolve the promise after the
        // task has been built.
        result_ = *result;
        auto task = make_progress_async_iterator(context_, iterator, result_.promise, controls);
        ASSERT_TRUE(task) << task.error().message;
        ASSERT_TRUE(context_.set_global("task", *task));
    }
    // Runs `source` (an async function body) and the promise jobs it queues.
    void run_async(const std::string& source) {
        // An error that escapes the body is stored in a global instead of being lost as an
        // unhandled rejection, and the check below then reports its text.
        value_of("(async () => {" + source + "})().catch(e => { globalThis.unexpected = String(e); })");
        // Promise continuations run only when the jobs are run, so without this the globals set by
        // the body would not be ready to read.
        runtime_->run_pending_jobs();
        EXPECT_EQ(text_of("String(globalThis.unexpected)"), "undefined");
    }

    vesk::PromiseCapability result_;
};

// Pins which properties end up on the task, which stay on the iterator, and that progress exposes
// nothing but its async iterator.
TEST_F(ProgressIteratorTest, TaskShapeByProducer) {
    struct Case {
        std::vector<std::string_view> controls;
        std::string task_keys;
    };
    // Controls appear in the order given, between result and progress.
    const Case cases[] = {
        {{}, "result,progress"},                                           // update apply
        {{"cancel"}, "result,cancel,progress"},                            // compress / upload
        {{"pause", "resume", "cancel"}, "result,pause,resume,cancel,progress"},  // download
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task_keys);
        make_task(c.controls);
        EXPECT_EQ(text_of("Object.keys(task).join()"), c.task_keys);
        EXPECT_EQ(text_of("task.result instanceof Promise"), "true");
        // A control is moved, not wrapped: the task holds the very same function, and the iterator
        // no longer has the property.
        for (auto name : c.controls) {
            std::string n(name);
            EXPECT_EQ(text_of("task." + n + " === original." + n), "true");
            EXPECT_EQ(text_of("'" + n + "' in iterator"), "false");
        }
        // Builds the keys expected to remain, in the producer's own order. With only cancel moved,
        // that is next,return,pause,resume.
        std::string left = "next,return";
        for (std::string_view name : {"pause", "resume", "cancel"})
            if (std::find(c.controls.begin(), c.controls.end(), name) == c.controls.end())
                left += "," + std::string(name);
        EXPECT_EQ(text_of("Object.keys(iterator).join()"), left);
        // The three parts are joined as text, so two functions and an absent throw read
        // functionfunctionfalse.
        EXPECT_EQ(text_of("typeof iterator.next + typeof iterator.return + ('throw' in iterator)"),
                  "functionfunctionfalse");
        // Reflect.ownKeys also counts symbols, so a length of 1 means the async iterator method is
        // the sole own property.
        EXPECT_EQ(text_of("Reflect.ownKeys(task.progress).length === 1 && "
                          "typeof task.progress[Symbol.asyncIterator]"),
                  "function");
    }
}

// However the first consumer took the stream, a second one must be turned away with the same
// error.
TEST_F(ProgressIteratorTest, SecondConsumerGetsTheOneConsumerError) {
    // How the one subscription is taken before the second consumer comes.
    const std::string firsts[] = {
        "const seen = []; for await (const e of task.progress) seen.push(e); globalThis.seen = seen.join();",
        "const seen = []; for await (const e of task.progress) { seen.push(e); break; } globalThis.seen = seen.join();",
        "globalThis.seen = String(task.progress[Symbol.asyncIterator]() === iterator);",
    };
    // Matched to firsts by index: reading to the end sees 1,2,3, leaving after one event sees 1,
    // and merely asking for the iterator returns the producer itself.
    const std::string expected_seen[] = {"1,2,3", "1", "true"};
    for (std::size_t i = 0; i < std::size(firsts); ++i) {
        SCOPED_TRACE(firsts[i]);
        make_task({"cancel"});
        run_async(firsts[i]);
        EXPECT_EQ(text_of("globalThis.seen"), expected_seen[i]);
        run_async(R"(
          try { for await (const e of task.progress) globalThis.second = e; globalThis.caught = 'none'; }
          catch (e) { globalThis.caught = [e.name, e.code, e.message, 'data' in e, e instanceof Error].join('|'); })");
        // The false is for 'data' in e: the error carries no data property at all, not even an
        // undefined one.
        EXPECT_EQ(text_of("globalThis.caught"),
                  "Error|E_INVALID_STATE|Task progress has one consumer; create a single observer and share "
                  "its state|false|true");
        // The loop body of the second consumer must not have run even once.
        EXPECT_EQ(text_of("String(globalThis.second)"), "undefined");
        // The subscription call itself throws, synchronously, every time after the first.
        EXPECT_EQ(text_of("try { task.progress[Symbol.asyncIterator](); 'returned' } catch (e) { e.code }"),
                  "E_INVALID_STATE");
        // Removes the results, so the next round cannot pass on values left by this one.
        value_of("delete globalThis.seen; delete globalThis.caught;");
    }
}

// The result promise is independent of the stream: it settles with nobody reading progress, and
// closing the stream early does not change it.
TEST_F(ProgressIteratorTest, ResultSettlesWhetherOrNotProgressIsRead) {
    make_task({});
    value_of("task.result.then(v => { globalThis.outcome = v; })");
    ASSERT_TRUE(result_.resolve(context_.string("installRequested")));
    runtime_->run_pending_jobs();
    EXPECT_EQ(text_of("globalThis.outcome"), "installRequested");
    // Reading and closing the stream afterwards leaves the outcome alone.
    run_async("for await (const e of task.progress) break; globalThis.after = await task.result;");
    EXPECT_EQ(text_of("globalThis.after"), "installRequested");
}

// An exception thrown while a control is being moved must fail the whole call and keep its
// message.
TEST_F(ProgressIteratorTest, FailingPropertyOperationFailsTheCall) {
    struct Case {
        const char* iterator;
        const char* message;
    };
    // The first iterator throws when cancel is read, the second when it is deleted, so both halves
    // of the move are covered.
    const Case cases[] = {
        {"({ next() {}, return() {}, get cancel() { throw new Error('getter refused'); } })", "getter refused"},
        {"new Proxy({ next() {}, return() {}, cancel() {} }, "
         "{ deleteProperty() { throw new Error('delete refused'); } })",
         "delete refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto iterator = value_of(c.iterator);
        auto result = context_.new_promise();
        ASSERT_TRUE(result);
        const std::string_view controls[] = {"cancel"};
        auto task = make_progress_async_iterator(context_, iterator, result->promise, controls);
        ASSERT_FALSE(task);
        EXPECT_EQ(task.error().message, c.message);
    }
    // A delete answered with false (a non-configurable method) is not a failure.
    auto sealed = value_of("Object.freeze({ next() {}, return() {}, cancel() {} })");
    // Freezing makes cancel non-configurable, so deleting it yields false without throwing, and
    // the task must still be created.
    auto result = context_.new_promise();
    ASSERT_TRUE(result);
    const std::string_view controls[] = {"cancel"};
    EXPECT_TRUE(make_progress_async_iterator(context_, sealed, result->promise, controls));
}

}  // namespace
}  // namespace orvane::logic
