// A bounded logic evaluation on the real script workers: one that outlives its
// limit is stopped inside the engine, so its worker serves the app's next
// evaluation, and the other apps never wait on it. Logic that allocates
// without end is stopped at the runtime's memory limit and ends.
#include <orvane/ovapp/appservice/executor.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <orvane/ovapp/appservice/worker_registry.h>
#include <ostrel/testing/resident_memory.h>
#include <vesk/limits.h>

#include "appservice/executor_internal.h"
#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using namespace std::chrono_literals;

std::optional<EvalReply> eval_within(InstanceRef instance, std::string script, std::chrono::milliseconds limit) {
    // Kept for the process: a worker may still be signalling it after the
    // reply's handler has run.
    static auto& io = *new asio::io_context;
    io.restart();
    std::optional<std::optional<EvalReply>> out;
    asio::co_spawn(io, eval_in_logic_within(std::move(instance), std::move(script), limit),
                   [&](std::exception_ptr, std::optional<EvalReply> reply) { out = std::move(reply); });
    io.run();
    return out ? std::move(*out) : std::nullopt;
}

// The real script runtime with two apps, each on a worker of its own ("busy"
// for the app a test strains, "other" for the one that must not notice); the
// runtime must end once both are released.
class LogicEvalWithin : public ::testing::Test {
protected:
    void SetUp() override {
        ExecutorHooks hooks;
        hooks.on_finished = [this] { finished_.set_value(); };
        auto started = start_script_runtime_with(std::move(hooks));
        ASSERT_TRUE(started) << to_string(started.error());
        runtime_.emplace(std::move(*started));
        busy = std::make_shared<FakeInstance>("app.busy", runtime_->sender);
        other = std::make_shared<FakeInstance>("app.other", runtime_->sender);
        ASSERT_TRUE(ensure_app_worker(runtime_->registry, busy));
        ASSERT_TRUE(ensure_app_worker(runtime_->registry, other));
    }
    void TearDown() override {
        if (!runtime_) return;
        busy.reset();
        other.reset();
        runtime_.reset();
        EXPECT_EQ(finished_.get_future().wait_for(kPatience), std::future_status::ready);
    }

    std::shared_ptr<FakeInstance> busy;
    std::shared_ptr<FakeInstance> other;

private:
    std::promise<void> finished_;
    std::optional<ScriptRuntime> runtime_;
};

TEST_F(LogicEvalWithin, AnEndlessLoopIsStoppedAtItsLimitAndTheWorkersServeOn) {
    auto& looping = busy;

    auto value = eval_within(looping, "return 6 * 7;", 30s);
    ASSERT_TRUE(value && *value) << (value && !*value ? to_string(value->error()) : "timed out");
    EXPECT_EQ(**value, 42);
    auto object = eval_within(looping, "({zeta: 1, alpha: [2, {y: 3, x: 4}]})", 30s);
    ASSERT_TRUE(object && *object) << (object && !*object ? to_string(object->error()) : "timed out");
    EXPECT_EQ((**object).dump(), R"({"zeta":1,"alpha":[2,{"y":3,"x":4}]})") << "members in the script's order";

    // A synchronous loop that also swallows every error it can catch.
    EXPECT_FALSE(eval_within(looping, "for (;;) { try { for (;;) {} } catch (e) {} }", 400ms));

    // The other app's worker was never held up, and the looping app's worker
    // is free again: both answer within a limit far above their needs.
    auto others = eval_within(other, "return 'other';", 30s);
    ASSERT_TRUE(others && *others) << "the other app's evaluation did not run";
    EXPECT_EQ(**others, "other");
    // Its event loop turns too: a timer fires and settles the evaluation.
    auto timed = eval_within(other, "return await new Promise((r) => setTimeout(() => r('timer'), 20));", 30s);
    ASSERT_TRUE(timed && *timed) << "the other app's timer did not fire";
    EXPECT_EQ(**timed, "timer");
    auto again = eval_within(looping, "return globalThis.after = 'free';", 30s);
    ASSERT_TRUE(again && *again) << "the looping app's worker is still busy";
    EXPECT_EQ(**again, "free");

}

// A script that hoards memory and swallows every error it can catch is
// stopped once its runtime reaches the memory limit; the process grows by
// about the limit, not without end. The app's logic then ends (the next
// evaluation is answered as for an app without logic), while the other app's
// logic answers on.
TEST_F(LogicEvalWithin, LogicAllocatingWithoutEndEndsAtTheMemoryLimit) {
#if defined(__SANITIZE_THREAD__)
    // Filling and collecting the whole limit under the thread checker's shadow
    // memory takes minutes and its growth is not the process's; the runtime's
    // own memory-limit tests run there.
    GTEST_SKIP() << "memory growth is measured without the thread checker";
#endif
    auto& hoarding = busy;
    auto ready = eval_within(hoarding, "return 1;", 30s);
    ASSERT_TRUE(ready && *ready) << "the hoarding app's logic did not start";

    ostrel::testing::reset_peak_resident_bytes();
    const std::size_t before = ostrel::testing::peak_resident_bytes();
    auto hoarded = eval_within(
        hoarding, "globalThis.hoard = []; for (;;) { try { hoard.push(new Array(65536).fill(1.5)); } catch (e) {} }",
        120s);
    ASSERT_TRUE(hoarded) << "the hoarding script was not stopped";
    EXPECT_FALSE(*hoarded) << "the hoarding script gave a value";
    EXPECT_LT(ostrel::testing::peak_resident_bytes() - before, 2 * vesk::kScriptMemoryLimit);

    auto after = eval_within(hoarding, "return 2;", 30s);
    ASSERT_TRUE(after && !*after) << "the hoarding app's logic still answers";
    EXPECT_EQ(after->error().message, "logic runtime is not ready for app.busy");
    auto others = eval_within(other, "return 'other';", 30s);
    ASSERT_TRUE(others && *others) << "the other app's logic does not answer";
    EXPECT_EQ(**others, "other");

}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
