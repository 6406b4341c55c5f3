/*
 * Drives a Worker, a thread with its own Runtime, by posting tasks from the test's thread. Values
 * come back through promises, and on_worker wraps that exchange for tasks that return a result.
 * The tests cover task order, recursion depth, jobs and timers, and then the ways a worker ends:
 * stopped, ended by an exception, joined from its own thread, or never started.
 */
#include "support.h"
#include <ostrel/testing/eventually.h>

#include <pthread.h>

#include <future>

namespace vesk::testing {
namespace {

// Runs `task` on the worker and waits for its result.
template <typename T>
T on_worker(Worker& worker, std::function<T(Runtime&)> task) {
    // The posted lambda refers to this promise and to the task by reference; waiting on the future
    // below keeps both alive until the result is set.
    std::promise<T> promise;
    auto future = promise.get_future();
    EXPECT_TRUE(worker.post([&](Runtime& rt) { promise.set_value(task(rt)); }));
    // Blocks the caller, so on_worker must not be called from the worker's own thread, which would
    // then wait for a task that only it can run.
    return future.get();
}

TEST(WorkerTest, RunsTasksInOrderOnItsNamedThread) {
    auto worker = Worker::start({.name = "worker-3-with-a-long-name"});
    ASSERT_TRUE(worker) << worker.error().message;
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) (*worker)->post([&order, i](Runtime&) { order.push_back(i); });
    auto name = on_worker<std::string>(**worker, [](Runtime&) {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    // Linux thread names hold 15 characters and a terminating NUL, so the longer name is cut to
    // its first 15.
    EXPECT_EQ(name, "worker-3-with-a");
    // The vector needs no lock: the name task was posted after the 50 pushes, so once its result
    // is here they have all run.
    EXPECT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(on_worker<bool>(**worker, [&](Runtime&) { return (*worker)->is_current_thread(); }));
    EXPECT_FALSE((*worker)->is_current_thread());
}

TEST(WorkerTest, DeepRecursionEndsInACatchableError) {
    auto worker = Worker::start({.name = "deep"});
    ASSERT_TRUE(worker) << worker.error().message;
    auto outcome = on_worker<std::string>(**worker, [](Runtime& rt) {
        auto context = rt.new_context();
        // ASSERT macros cannot be used in a lambda that returns a value, so each failure becomes a
        // text that shows up in the final comparison.
        if (!context) return std::string("no context");
        // Far more than the 430 frames the engine allows by default.
        auto ok = context->eval("function depth(n) { return n === 0 ? 0 : 1 + depth(n - 1); } depth(3000)");
        if (!ok) return "shallow failed: " + ok.error().message;
        // The "+ 1" leaves work to do after the inner call, so it is no tail call and every level
        // needs a frame of its own.
        auto deep = context->eval("function forever(n) { return forever(n + 1) + 1; }"
                                  "try { forever(0) } catch (e) { e.name + ':' + e.message }");
        if (!deep) return "escaped: " + deep.error().message;
        return deep->to_string().value_or("?");
    });
    EXPECT_EQ(outcome, "InternalError:stack overflow");
}

TEST(WorkerTest, TimersAndJobsRunOnTheLoop) {
    auto worker = Worker::start({.name = "timers"});
    ASSERT_TRUE(worker);
    std::promise<std::string> done;
    auto future = done.get_future();
    (*worker)->post([&done](Runtime& rt) {
        auto context = rt.new_context();
        // A failed ASSERT leaves only this lambda. The promise then stays unset, and the bounded
        // wait below fails the test.
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->enable_modules({"timer"}));
        ASSERT_TRUE(context->set_global_function("finish", 1, [&done](const CallInfo& call) -> Result<Value> {
            done.set_value(call.arg(0).to_string().value_or("?"));
            return Value();
        }));
        // The promise job runs first and sets the 5 ms timer, whose callback calls finish, so
        // "job+timer" shows that both ran and in that order.
        ASSERT_TRUE(context->eval("Promise.resolve('job').then(v => setTimeout(() => finish(v + '+timer'), 5))"));
        rt.store().insert(std::make_shared<Context>(*context));  // keep it for the timer
    });
    ASSERT_EQ(future.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), "job+timer");
}

TEST(WorkerTest, StopDropsQueuedTasksAndJoins) {
    auto worker = Worker::start({.name = "stopper"});
    ASSERT_TRUE(worker);
    // The first task blocks on this gate, so the second is still queued when stop is called.
    // share() gives a future that the lambda can hold by value.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    bool late_ran = false;
    (*worker)->post([opened](Runtime&) { opened.wait(); });
    (*worker)->post([&late_ran](Runtime&) { late_ran = true; });
    (*worker)->stop();
    // Opened only after stop; the running task has to finish before join can return.
    gate.set_value();
    EXPECT_FALSE((*worker)->post([](Runtime&) {}));
    auto joined = (*worker)->join();
    EXPECT_EQ(joined.outcome, JoinOutcome::Joined);
    EXPECT_FALSE(late_ran);
    EXPECT_EQ((*worker)->join().outcome, JoinOutcome::AlreadyJoined);
    EXPECT_FALSE((*worker)->running());
}

TEST(WorkerTest, PanicEndsTheThreadAndIsReportedAtJoin) {
    auto worker = Worker::start({.name = "panicky"});
    ASSERT_TRUE(worker);
    (*worker)->post([](Runtime&) { throw std::runtime_error("broken invariant"); });
    // No stop is needed here: the exception leaving the task ends the thread, and join hands back
    // its what() text.
    auto joined = (*worker)->join();
    EXPECT_EQ(joined.outcome, JoinOutcome::Panicked);
    EXPECT_EQ(joined.panic_message, "broken invariant");
}

TEST(WorkerTest, JoinFromItsOwnThreadIsSkipped) {
    auto worker = Worker::start({.name = "self"});
    ASSERT_TRUE(worker);
    // A thread cannot wait for its own end, so join reports the skip at once instead of blocking.
    auto outcome = on_worker<JoinOutcome>(**worker, [&](Runtime&) { return (*worker)->join().outcome; });
    EXPECT_EQ(outcome, JoinOutcome::SkippedSelfJoin);
}

TEST(WorkerTest, RefusedStackSizeFailsTheStart) {
    // The refused size comes back as an error from start, and its message names the worker, which
    // tells the caller which one failed.
    auto worker = Worker::start({.name = "tiny", .stack_size = 16});
    ASSERT_FALSE(worker);
    EXPECT_NE(worker.error().message.find("tiny"), std::string::npos) << worker.error().message;
}

}  // namespace
}  // namespace vesk::testing
