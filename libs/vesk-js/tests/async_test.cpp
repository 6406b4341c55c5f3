/*
 * Checks how promises pass between host and script: promises the host settles, settle callbacks,
 * reports of unhandled rejections, and coroutines that await script values. The tests drive the
 * runtime themselves, by running pending jobs, polling, or running until a condition holds. The
 * free coroutines append to a log owned by the test, so the entries show both how each await ended
 * and in which order.
 */
#include "support.h"
#include <ostrel/testing/eventually.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk::testing {
namespace {

using PromiseTest = RuntimeTest;

TEST_F(PromiseTest, ResolveFromHostAndSettleCallbacks) {
    auto capability = context_.new_promise();
    ASSERT_TRUE(capability);
    ASSERT_TRUE(context_.set_global("pending", capability->promise));
    eval("globalThis.got = null; pending.then(v => { got = v; });");

    // Two layers: an empty optional means the callback has not run, while the Result inside tells
    // fulfilled from rejected.
    std::optional<Result<Value>> seen;
    context_.when_settled(capability->promise, [&](Result<Value> outcome) { seen = std::move(outcome); });
    EXPECT_FALSE(seen);
    ASSERT_TRUE(capability->resolve(context_.string("done")));
    EXPECT_FALSE(seen) << "reactions wait for the job queue";
    runtime_->run_pending_jobs();
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ((*seen)->as_string(), "done");
    EXPECT_EQ(eval_string("got"), "done");

    std::optional<Result<Value>> rejected;
    context_.when_settled(eval("Promise.reject(new Error('nope'))"),
                          [&](Result<Value> outcome) { rejected = std::move(outcome); });
    std::optional<Result<Value>> plain;
    // A value that is not a promise takes the same path and arrives as a fulfilled outcome.
    context_.when_settled(context_.number(3), [&](Result<Value> outcome) { plain = std::move(outcome); });
    runtime_->run_pending_jobs();
    ASSERT_TRUE(rejected && !*rejected);
    EXPECT_EQ(rejected->error().message, "nope");
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ((*plain)->as_number(), 3);
}

// Three promises reject but two reports are expected: handledLater gets its catch before the job
// queue runs. The reports keep the order of rejection.
TEST_F(PromiseTest, UnhandledRejectionsAreReported) {
    eval("Promise.reject(new Error('lost'));"
         "const handledLater = Promise.reject(2); handledLater.catch(() => {});"
         "(async () => { throw new TypeError('async failure'); })();");
    runtime_->run_pending_jobs();
    auto lines = console_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].message().starts_with("Uncaught (in promise) Error: lost")) << lines[0].message();
    EXPECT_TRUE(lines[1].message().starts_with("Uncaught (in promise) TypeError: async failure")) << lines[1].message();
}

TEST_F(PromiseTest, RejectWithHostError) {
    auto capability = context_.new_promise();
    ASSERT_TRUE(capability);
    ASSERT_TRUE(context_.set_global("p", capability->promise));
    // Reads code as well as message, since a host error must keep both when it becomes a script
    // exception.
    eval("globalThis.caught = ''; p.catch(e => { caught = e.code + ':' + e.message; });");
    ASSERT_TRUE(capability->reject(host_error("E_ABORT", "stopped")));
    runtime_->run_pending_jobs();
    EXPECT_EQ(eval_string("caught"), "E_ABORT:stopped");
}

TEST_F(PromiseTest, AwaitValueInCoroutines) {
    enable({"timer"});
    std::vector<std::string> results;
    auto run = [&](std::string source) {
        // The source is copied because run() returns before the coroutine is done with it; results
        // is a reference and outlives the run_until below.
        asio::co_spawn(runtime_->io(), [&, source]() -> asio::awaitable<void> {
            auto outcome = co_await eval_and_await(context_, source);
            results.push_back(outcome ? outcome->to_string().value_or("?") : "error:" + outcome.error().message);
        }, asio::detached);
    };
    run("new Promise(r => setTimeout(() => r('late'), 5))");
    run("Promise.reject(new Error('rejected'))");
    run("'immediate'");
    run("throw new Error('sync')");
    runtime_->run_until([&] { return results.size() == 4; }, ostrel::testing::kWaitLimit);
    // This is the order of completion, not of spawning: the plain value and the synchronous throw
    // need no wait, the rejection needs a job, and the 5 ms timer comes last.
    EXPECT_EQ(results, (std::vector<std::string>{"immediate", "error:sync", "error:rejected", "late"}));
}

TEST_F(PromiseTest, ReleasedContextEndsAwaits) {
    std::optional<Result<Value>> outcome;
    asio::co_spawn(runtime_->io(), [&]() -> asio::awaitable<void> {
        outcome = co_await eval_and_await(context_, "globalThis.never = new Promise(() => {})");
    }, asio::detached);
    // Lets the coroutine start and suspend first, so that the release meets an await already in
    // progress.
    runtime_->poll();
    EXPECT_FALSE(outcome);
    context_.release();
    runtime_->run_until([&] { return outcome.has_value(); }, ostrel::testing::kWaitLimit);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().message, "context released");
}

// Coroutine bodies take what they use as parameters: a lambda's captures would
// die with the lambda before the coroutine runs.
asio::awaitable<void> await_into(Context context, Value value, std::vector<std::string>& log) {
    auto outcome = co_await await_value(std::move(context), std::move(value));
    log.push_back(outcome ? "settled" : "await:" + outcome.error().message);
}

asio::awaitable<void> sleep_into(std::vector<std::string>& log) {
    // An hour is meant never to pass within the test, so the wait ends by cancellation.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    try {
        co_await timer.async_wait(asio::use_awaitable);
        log.push_back("timer fired");
    } catch (const asio::system_error&) {
        log.push_back("timer cancelled");
        // Passes the cancellation on after logging it, so the task ends as cancelled rather than
        // as finished normally.
        throw;
    }
}

asio::awaitable<void> push_into(std::vector<std::string>& log, std::string entry) {
    log.push_back(std::move(entry));
    co_return;
}

asio::awaitable<void> close_and_mark(Context context, bool& closed) {
    co_await close_tracked_tasks(std::move(context));
    // Reached only once the close has completed, so a test that sees the flag can read the final
    // log.
    closed = true;
}

TEST_F(PromiseTest, UnreachablePromiseEndsItsAwait) {
    std::vector<std::string> log;
    // No script variable holds this promise, so nothing can ever settle it; the await has to end
    // with an error instead of hanging.
    asio::co_spawn(runtime_->io(), await_into(context_, eval("new Promise(() => {})"), log), asio::detached);
    runtime_->run_until([&] { return !log.empty(); }, ostrel::testing::kWaitLimit);
    EXPECT_EQ(log, (std::vector<std::string>{"await:promise was released without settling"}));
}

TEST_F(PromiseTest, TrackedTasksAreCancelledAndAwaited) {
    std::vector<std::string> log;
    // Kept reachable through a global, unlike the promise in the test above, so this await can end
    // only by being cancelled.
    ASSERT_TRUE(spawn_tracked(context_, await_into(context_, eval("globalThis.never = new Promise(() => {})"), log)));
    ASSERT_TRUE(spawn_tracked(context_, sleep_into(log)));
    ASSERT_TRUE(spawn_tracked(context_, push_into(log, "quick")));
    runtime_->poll();
    // Of the three tasks, the one without a wait has finished in the poll and left the count.
    EXPECT_EQ(tracked_task_count(context_), 2u);

    bool closed = false;
    asio::co_spawn(runtime_->io(), close_and_mark(context_, closed), asio::detached);
    runtime_->run_until([&] { return closed; }, ostrel::testing::kWaitLimit);
    EXPECT_TRUE(closed);
    EXPECT_EQ(log, (std::vector<std::string>{"quick", "await:cancelled", "timer cancelled"}));
    EXPECT_EQ(tracked_task_count(context_), 0u);

    // Closing is final for the context: a later task is refused and its body never runs, so the
    // log stays at three entries.
    EXPECT_FALSE(spawn_tracked(context_, push_into(log, "late")));
    runtime_->poll();
    EXPECT_EQ(log.size(), 3u);
}

}  // namespace
}  // namespace vesk::testing
