// Removing a logic context: nothing of the logic runs afterwards, tasks end
// before the removal completes, and the instance hears that its logic is gone.
#include <gtest/gtest.h>

#include <fstream>

#include <vesk/async.h>

#include "appservice_test_support.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// Removes logic contexts and checks what is left of them. Where a test needs a script, it is
// written to a file and loaded with CreateContext; then the context is removed by a RemoveContext
// message or torn down directly. The message carries a one-shot signal that must be there once the
// message has been handled. The direct way shows how a torn-down context answers script calls and
// refuses new tasks.
class LogicTeardown : public LogicWorkerFixture {
protected:
    // Bootstraps an instance whose logic is `logic`.
    std::shared_ptr<FakeInstance> start(std::string_view logic) {
        std::ofstream(dir_.path() / "logic.js", std::ios::binary) << logic;
        auto instance = instance_with_logic("app.down", dir_.path(), "logic.js");
        EXPECT_TRUE(handle(CreateContext{instance}));
        EXPECT_TRUE(worker.logic_context);
        return instance;
    }

    // Sends RemoveContext; whether its completion was signalled.
    bool remove(const InstanceRef& instance) {
        auto [done, completed] = messaging::oneshot<RemovalDone>();
        EXPECT_TRUE(handle(RemoveContext{instance, 0, std::move(done)}));
        // The signal is polled without running the runtime again, so the removal counts as
        // completed only if handling the message saw it through.
        return completed.try_receive().has_value();
    }

    ostrel::testing::TempDir dir_;
};

TEST_F(LogicTeardown, NoTimerOfTheLogicFiresAfterRemoval) {
    auto instance = start("setTimeout(() => console.log('late timer fired'), 30);"
                          "setInterval(() => console.log('late interval fired'), 10);");
    LogCapture log;
    EXPECT_TRUE(remove(instance));
    EXPECT_FALSE(worker.logic_context);
    EXPECT_EQ(log.count("[Worker 0] Removed OvApp context ", "app.down"), 1u);
    EXPECT_EQ(instance->removals(), 1);
    // Long enough for the 30 ms timeout and about a dozen ticks of the 10 ms interval, had either
    // survived.
    runtime->run_for(std::chrono::milliseconds(120));
    EXPECT_EQ(log.count_containing("late timer fired"), 0u);
    EXPECT_EQ(log.count_containing("late interval fired"), 0u);
}

TEST_F(LogicTeardown, RemovingFromAnIdleWorkerStillCompletes) {
    auto instance = std::make_shared<FakeInstance>("app.idle");
    LogCapture log;
    // There is no context to remove, but the sender still gets its signal and the instance is
    // still told; otherwise anyone waiting for the completion would wait forever.
    EXPECT_TRUE(remove(instance));
    EXPECT_EQ(instance->removals(), 1);
    EXPECT_EQ(log.count_containing("Removed OvApp context"), 0u);
}

TEST_F(LogicTeardown, AWaitingPageEventIsCancelledBeforeTheRemovalCompletes) {
    // The promise returned by onShow never settles, so the task that serves the event can end only
    // by being cancelled.
    auto instance = start(R"(
        __registerPage('pages/p', {
            onShow() { globalThis.showing = true; return new Promise(() => {}); },
        });
    )");
    auto [reply, created] = messaging::oneshot<CreatePageReply>();
    ASSERT_TRUE(handle(CreatePage{instance, "pages/p", std::string("pid-1"), std::move(reply)}));
    ASSERT_TRUE(created.try_receive().value().has_value());
    ASSERT_TRUE(handle(PageEvent{instance, PageRef{"pages/p", "pid-1"}, "onShow", nullptr}));
    ASSERT_TRUE(runtime->run_until([&] { return read("globalThis.showing === true") == true; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
    // The worker's own handle is empty after the removal, so a copy is kept to ask for the task
    // count afterwards.
    const vesk::Context context = worker.logic_context;
    EXPECT_EQ(vesk::tracked_task_count(context), 1u);

    EXPECT_TRUE(remove(instance));
    EXPECT_EQ(vesk::tracked_task_count(context), 0u) << "the task ended before the completion";
}

TEST_F(LogicTeardown, ScriptCallsAfterTeardownMeetTheInactiveContext) {
    auto instance = start("__registerPage('pages/p', {});");
    const vesk::Context context = worker.logic_context;
    ASSERT_TRUE(run_task(*runtime, teardown_logic_context(context)));
    auto call = context.eval("getCurrentPages()");
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message, "OvApp runtime context is inactive for app.down");
    // The coroutine lambda captures nothing, so it does not depend on the temporary lambda object,
    // which is gone after this expression.
    EXPECT_FALSE(vesk::spawn_tracked(context, [](int) -> asio::awaitable<void> { co_return; }(0)))
        << "no task starts once the context is torn down";
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
