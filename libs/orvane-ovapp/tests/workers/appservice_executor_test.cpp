// The executor: start-up, routing of service messages to workers, shutdown.
#include <orvane/ovapp/appservice/executor.h>

#include <future>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/ovapp/appservice/worker_registry.h>

#include "appservice/executor_internal.h"
#include "appservice/process_state.h"
#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// What a recording handler saw: worker id and message kind (with a marker
// taken from EvalInLogic scripts), in handling order.
struct Seen {
    // Handlers append from several worker threads while the test thread reads, so each access to
    // the list takes this lock.
    std::mutex mutex;
    std::vector<std::pair<WorkerId, std::string>> messages;

    void add(WorkerId worker, std::string what) {
        std::lock_guard lock(mutex);
        messages.emplace_back(worker, std::move(what));
    }
    // Returns a copy, so a test can compare it at leisure while workers go on adding.
    std::vector<std::pair<WorkerId, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// Records each message; an EvalInLogic whose script is "slow" takes 50 ms.
ServiceHandler recording_handler(std::shared_ptr<Seen> seen) {
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame, so the stored handler has to outlive the messages it is still handling.
    return [seen](LogicWorker& worker, ServiceMessage message) -> asio::awaitable<void> {
        // Builds the recorded mark: an EvalInLogic with script "a" becomes "EvalInLogic:a", a
        // bridge message gets its page path, and other kinds keep the bare name.
        std::string what(message.kind_name());
        if (auto* bridge = std::get_if<BridgeMessage>(&message.body)) what += ":" + bridge->page.path;
        if (auto* eval = std::get_if<EvalInLogic>(&message.body)) {
            what += ":" + eval->script;
            if (eval->script == "slow") {
                // The wait suspends the coroutine without blocking the worker's thread. A worker
                // that took its next message meanwhile would record it first, which is how the
                // order tests notice overtaking.
                asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        // Record before answering, so a test woken by the answer sees the record.
        seen->add(worker.id, std::move(what));
        if (auto* remove = std::get_if<RemoveContext>(&message.body)) (void)remove->done.send(RemovalDone{});
    };
}

// A started executor; finish() closes the channel and waits for the executor
// thread to end (the destructor does it too).
class RunningExecutor {
public:
    explicit RunningExecutor(ExecutorHooks hooks = {}) {
        // Replaces an on_finished hook passed in by a test, because finish() depends on this one.
        // It captures this, so the object must stay alive until the executor thread has called it.
        hooks.on_finished = [this] { finished_.set_value(); };
        auto started = start_script_runtime_with(std::move(hooks));
        EXPECT_TRUE(started) << (started ? "" : to_string(started.error()));
        if (started) {
            runtime_ = std::move(*started);
        } else {
            // A failed start also ends with on_finished. Waiting for it here keeps the hook from
            // writing to finished_ after the object has gone.
            finished_future_.wait();
        }
    }
    // Runs before the members are destroyed, while finished_ can still take the hook's signal.
    ~RunningExecutor() { finish(); }

    // Valid after a successful start and until finish(), which empties the optional.
    ScriptRuntime& runtime() { return *runtime_; }

    // The instance carries a sender of the service channel, so the channel stays open for as long
    // as a test keeps the instance.
    std::shared_ptr<FakeInstance> instance(const std::string& app_id, bool logic = true) {
        return std::make_shared<FakeInstance>(app_id, runtime_->sender, logic);
    }

    // The assertion sits in a helper, so a failed send ends this function but not the test that
    // called it.
    void send(ServiceMessage message) { ASSERT_TRUE(runtime_->sender.try_send(std::move(message))); }

    // Binds `app_id` to `worker` as the manager would.
    void bind(const std::string& app_id, WorkerId worker) {
        std::lock_guard lock(runtime_->registry.worker_bindings->mutex);
        // Replaces any earlier binding and leaves the list of free workers alone. That lets a test
        // point an app at a worker the registry would not hand out.
        runtime_->registry.worker_bindings->map[app_id] = WorkerBinding{worker, nullptr, nullptr, 0};
    }

    // Drops the manager's sender; every instance made by instance() must be gone.
    bool finish() {
        // A second call, such as the destructor's after an explicit finish(), finds no runtime and
        // returns the remembered result.
        if (runtime_) {
            runtime_.reset();
            // If a sender is still held somewhere, the channel stays open and this gives up after
            // kPatience with false instead of hanging.
            done_ = finished_future_.wait_for(kPatience) == std::future_status::ready;
        }
        return done_;
    }

private:
    std::promise<void> finished_;
    // Initialized from finished_, so it must be declared after it.
    std::future<void> finished_future_ = finished_.get_future();
    std::optional<ScriptRuntime> runtime_;
    // Starts as true, so finish() after a failed start reports success: there is no executor left
    // to wait for.
    bool done_ = true;
};

// Drives eval_in_logic to its reply on the calling thread, while the script itself runs on the
// app's worker.
EvalReply run_eval(InstanceRef instance, std::string script) {
    // Kept for the process: a worker may still be signalling it after the
    // reply's handler has run.
    static auto& io = *new asio::io_context;
    // run() leaves the context stopped once its work is done. Without the restart, a second call
    // would return at once and the reply below would be read while empty.
    io.restart();
    std::optional<EvalReply> reply;
    asio::co_spawn(io, eval_in_logic(std::move(instance), std::move(script), false),
                   [&](std::exception_ptr, EvalReply r) { reply = std::move(r); });
    io.run();
    return std::move(*reply);
}

TEST(ExecutorTest, StartUpPublishesFiveWorkersAndASixthAppIsRefused) {
    LogCapture log;
    {
        RunningExecutor executor;
        EXPECT_EQ(executor.runtime().registry.available_workers->snapshot(), (std::vector<WorkerId>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(log.wait_for("OvApps manager initialized with 5 workers"));

        std::vector<std::shared_ptr<FakeInstance>> apps;
        for (int i = 0; i < 5; ++i) {
            apps.push_back(executor.instance("app." + std::to_string(i)));
            // Workers are taken from the front of the free list, so app.0 gets worker 0 and app.4
            // gets worker 4.
            auto assigned = ensure_app_worker(executor.runtime().registry, apps.back());
            ASSERT_TRUE(assigned);
            EXPECT_EQ(executor.runtime().registry.worker_bindings->lookup(apps.back()->app_id())->worker,
                      static_cast<WorkerId>(i));
        }
        // With five workers bound to five apps, the list is empty. Apps do not share a worker, so
        // the request fails and does not wait.
        auto sixth = executor.instance("app.sixth");
        auto refused = ensure_app_worker(executor.runtime().registry, sixth);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), OvAppError::resource_exhausted("No available workers for new mini-app"));

        // An app without logic gets no worker and needs none.
        auto no_logic = executor.instance("app.nologic", false);
        auto skipped = ensure_app_worker(executor.runtime().registry, no_logic);
        ASSERT_TRUE(skipped);
        EXPECT_FALSE(executor.runtime().registry.worker_bindings->lookup("app.nologic"));

        // The workers really run the logic: each app evaluates in its own context.
        for (int i = 0; i < 5; ++i) {
            auto reply = run_eval(apps[i], "return globalThis.tag = " + std::to_string(i * 10) + ";");
            ASSERT_TRUE(reply) << to_string(reply.error());
            EXPECT_EQ(*reply, i * 10);
        }
        // App 1 stored 10, and the later apps stored 20, 30 and 40 under the same global name. In
        // a shared context this would read 40.
        auto again = run_eval(apps[1], "return globalThis.tag;");
        ASSERT_TRUE(again) << to_string(again.error());
        EXPECT_EQ(*again, 10) << "each app keeps its own context";

        // The instances hold senders, so they have to go before finish() can see the channel
        // close.
        apps.clear();
        sixth.reset();
        no_logic.reset();
        ASSERT_TRUE(executor.finish());
    }
    // finish() ran twice, once explicitly and once from the destructor, yet each shutdown line is
    // logged exactly once.
    EXPECT_EQ(log.count("Service message channel closed"), 1u);
    EXPECT_EQ(log.count("OvApp async executor shutdown complete"), 1u);
}

TEST(ExecutorTest, AFailedPoolFailsTheStartInsteadOfWaiting) {
    ExecutorHooks hooks;
    hooks.settings.worker_count = 0;
    std::promise<void> finished;
    hooks.on_finished = [&] { finished.set_value(); };
    auto started = start_script_runtime_with(std::move(hooks));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              OvAppError::runtime("Failed to build shared Vesk worker pool: worker count must not be zero"));
    // The hook must run even though the start failed; the constructor of RunningExecutor waits for
    // that without a limit. The wait here also keeps the local promise alive until the hook has
    // used it.
    EXPECT_EQ(finished.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(ExecutorTest, AWorkerWithoutServiceTaskIsLeftOut) {
    LogCapture log;
    ExecutorHooks hooks;
    // Stopping and joining the thread before the service tasks are spawned makes the failure
    // certain, with no race between the two.
    hooks.before_spawn = [](ScriptWorkerPool& pool) {
        pool.workers()[2]->thread().stop();
        pool.workers()[2]->thread().join();
    };
    RunningExecutor executor(std::move(hooks));
    // The remaining workers keep their ids: 3 and 4 do not move up to fill the gap.
    EXPECT_EQ(executor.runtime().registry.available_workers->snapshot(), (std::vector<WorkerId>{0, 1, 3, 4}));
    EXPECT_EQ(log.containing("Failed to spawn JS worker").size(), 1u);
    EXPECT_TRUE(log.wait_for("Failed to spawn JS worker 2: worker 2 has stopped"));

    auto app = executor.instance("app.two");
    // Worker 2 is not on the free list, so the binding has to be made by hand to reach the
    // router's missing-task branch.
    executor.bind("app.two", 2);
    executor.send(AppBusEvent{app, std::nullopt, "evt", "null"});
    EXPECT_TRUE(log.wait_for("Worker 2 not found in task map for appid app.two", "app.two"));
    app.reset();
}

TEST(ExecutorTest, ASendToAnEndedServiceTaskFails) {
    LogCapture log;
    auto seen = std::make_shared<Seen>();
    ExecutorHooks hooks;
    hooks.handler = recording_handler(seen);
    // Here the task was spawned first and its thread ended afterwards. Worker 1 is therefore still
    // found in the task map, and it is the send that fails, not the lookup.
    hooks.after_spawn = [](ScriptWorkerPool& pool) {
        pool.workers()[1]->thread().stop();
        pool.workers()[1]->thread().join();
    };
    RunningExecutor executor(std::move(hooks));
    auto app = executor.instance("app.one");
    executor.bind("app.one", 1);
    executor.send(AppBusEvent{app, std::nullopt, "evt", "null"});
    EXPECT_TRUE(log.wait_for("Failed to send service message to worker 1 for appid app.one: sending on a closed channel",
                             "app.one"));
    app.reset();
    ASSERT_TRUE(executor.finish());
    EXPECT_TRUE(seen->snapshot().empty());
}

TEST(ExecutorTest, MessagesWithoutAWorker) {
    LogCapture log;
    auto seen = std::make_shared<Seen>();
    ExecutorHooks hooks;
    hooks.handler = recording_handler(seen);
    RunningExecutor executor(std::move(hooks));

    auto gone = executor.instance("app.gone");
    auto never = executor.instance("app.never");
    auto no_logic = executor.instance("app.nologic", false);
    auto marker = executor.instance("app.marker");

    // No one waits for an answer to an event, so an app without a binding gets the fan-out message
    // in the log, unlike the page creation below.
    executor.send(AppBusEvent{gone, std::nullopt, "evt", "null"});
    EXPECT_TRUE(log.wait_for("Dropping a fan-out or teardown message for a torn-down OvApp instance (appid: app.gone)",
                             "app.gone"));

    auto [reply_sender, reply_receiver] = messaging::oneshot<CreatePageReply>();
    executor.send(CreatePage{never, "pages/a", std::nullopt, std::move(reply_sender)});
    EXPECT_TRUE(log.wait_for("No worker mapping for OvApp instance (appid: app.never) while dispatching message",
                             "app.never"));
    // Dropping the message destroys its reply sender, so the waiting side learns of it as Closed
    // and does not sit until the time-out.
    EXPECT_EQ(reply_receiver.receive_for(kPatience).error(), messaging::RecvError::Closed);

    // An instance without logic: dropped without a line. The marker, routed
    // after it, shows that routing got past it.
    executor.send(CreatePage{no_logic, "pages/a", std::nullopt, {}});
    executor.send(AppBusEvent{no_logic, std::nullopt, "evt", "null"});
    executor.send(TerminatePage{marker, "pages/a", std::nullopt});
    EXPECT_TRUE(log.wait_for("Dropping a fan-out or teardown message for a torn-down OvApp instance (appid: app.marker)"));
    // An empty needle matches every captured line, so this goes through the whole log so far.
    for (const auto& record : log.containing("")) EXPECT_NE(record.appid(), std::optional<std::string>("app.nologic"));

    // eval_in_logic when routing drops the request.
    auto dropped = run_eval(never, "return 1;");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), OvAppError::channel_error("channel closed"));

    // RemoveContext goes to the worker it names, binding or not.
    auto [done_sender, done_receiver] = messaging::oneshot<RemovalDone>();
    // The app has no binding; the 3 in the message alone picks the worker.
    executor.send(RemoveContext{gone, 3, std::move(done_sender)});
    EXPECT_TRUE(done_receiver.receive_for(kPatience).has_value());
    // The removal is the sole record, which also proves that none of the messages sent earlier
    // reached a worker.
    EXPECT_EQ(seen->snapshot(), (std::vector<std::pair<WorkerId, std::string>>{{3, "RemoveContext"}}));

    gone.reset();
    never.reset();
    no_logic.reset();
    marker.reset();
}

// Once the apps' end has begun, the logic queued for them is dropped, not run
// (their messages hold them, so the end waited for it), and the removals still run.
TEST(ExecutorTest, TheAppsEndDropsTheirQueuedLogicButNotTheRemovals) {
    ovapp::detail::AppServicePart part;  // its executors' count, which the end reads
    auto seen = std::make_shared<Seen>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    ExecutorHooks hooks;
    // This lambda is a plain function that returns the recorder's coroutine, so the wait for
    // "hold" blocks worker 0's whole thread. Whatever is sent to that worker meanwhile stays
    // queued behind it.
    hooks.handler = [seen, released, &entered, handle = recording_handler(seen)](
                        LogicWorker& worker, ServiceMessage message) -> asio::awaitable<void> {
        if (auto* eval = std::get_if<EvalInLogic>(&message.body); eval && eval->script == "hold") {
            entered.set_value();
            released.wait();
        }
        return handle(worker, std::move(message));
    };
    RunningExecutor executor(std::move(hooks));
    auto app = executor.instance("app.ending");
    executor.bind("app.ending", 0);
    executor.send(EvalInLogic{app, "hold", false, {}});
    // Worker 0 must be inside the handler before more is sent, or the messages below might run
    // before the end begins.
    ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);

    auto [reply_sender, reply_receiver] = messaging::oneshot<CreatePageReply>();
    executor.send(CreatePage{app, "pages/a", std::nullopt, std::move(reply_sender)});
    executor.send(AppBusEvent{app, std::nullopt, "evt", "null"});
    executor.send(TerminatePage{app, "pages/a", std::nullopt});
    auto [done_sender, done_receiver] = messaging::oneshot<RemovalDone>();
    executor.send(RemoveContext{app, 0, std::move(done_sender)});
    // Has to come before the release: a worker set free first could still start the queued page
    // creation.
    part.drop_queued_logic();
    release.set_value();

    EXPECT_TRUE(done_receiver.receive_for(kPatience).has_value());
    EXPECT_EQ(reply_receiver.receive_for(kPatience).error(), messaging::RecvError::Closed);
    // "hold" was already running and completes. CreatePage and AppBusEvent are dropped, while
    // TerminatePage and RemoveContext still run, in the order sent.
    EXPECT_EQ(seen->snapshot(), (std::vector<std::pair<WorkerId, std::string>>{
                                    {0, "EvalInLogic:hold"}, {0, "TerminatePage"}, {0, "RemoveContext"}}));

    // Once the end is over, an executor that outlasted it runs the logic of a later app.
    part.run_logic_again();
    auto later = executor.instance("app.later");
    executor.bind("app.later", 0);
    auto [later_sender, later_receiver] = messaging::oneshot<RemovalDone>();
    executor.send(EvalInLogic{later, "later", false, {}});
    // Serves as a fence: the worker handles its queue in order, so the answer to this removal
    // shows that "later" has been recorded.
    executor.send(RemoveContext{later, 0, std::move(later_sender)});
    EXPECT_TRUE(later_receiver.receive_for(kPatience).has_value());
    const auto after = seen->snapshot();
    ASSERT_GE(after.size(), 4u);
    // Index 3 is the first record after the three checked above.
    EXPECT_EQ(after[3], (std::pair<WorkerId, std::string>{0, "EvalInLogic:later"}));
    later.reset();
    app.reset();
    ASSERT_TRUE(executor.finish());
}

TEST(ExecutorTest, EvalInLogicWhenTheExecutorIsGone) {
    auto [sender, receiver] = service_channel();
    auto app = std::make_shared<FakeInstance>("app.orphan", sender);
    // Assigning an empty receiver destroys the old one and closes the channel. The request then
    // fails at the send, with a different text from a request that was accepted and dropped by the
    // router.
    receiver = ServiceReceiver();
    auto reply = run_eval(app, "return 1;");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), OvAppError::channel_error("sending on a closed channel"));
}

TEST(ExecutorTest, QueuedMessagesAreHandledInOrderBeforeShutdown) {
    LogCapture log;
    auto seen = std::make_shared<Seen>();
    ExecutorHooks hooks;
    hooks.handler = recording_handler(seen);
    RunningExecutor executor(std::move(hooks));
    auto first = executor.instance("app.first");
    auto second = executor.instance("app.second");
    executor.bind("app.first", 0);
    executor.bind("app.second", 4);
    // The slow script comes first, so "a", "b" and "c" are already waiting while it runs; any
    // overtaking would put one of them ahead of it.
    const char* scripts[] = {"slow", "a", "b", "c"};
    for (const char* script : scripts) {
        executor.send(EvalInLogic{first, script, false, {}});
        executor.send(EvalInLogic{second, script, false, {}});
    }
    // From here on only the queued messages keep the instances, and with them their senders,
    // alive. The channel can close no earlier than the last of them is handled.
    first.reset();
    second.reset();
    ASSERT_TRUE(executor.finish());

    // Grouped by worker, because the order between workers 0 and 4 is not fixed; only the order
    // within each one is.
    std::map<WorkerId, std::vector<std::string>> per_worker;
    for (const auto& [worker, what] : seen->snapshot()) per_worker[worker].push_back(what);
    const std::vector<std::string> expected{"EvalInLogic:slow", "EvalInLogic:a", "EvalInLogic:b", "EvalInLogic:c"};
    EXPECT_EQ(per_worker[0], expected);
    EXPECT_EQ(per_worker[4], expected);
    EXPECT_EQ(log.count("OvApp async executor shutdown complete"), 1u);
}

// Bridge messages may pass the router; one sent after a message the router
// still holds (a slow worker keeps the queue busy too) must not overtake it.
TEST(ExecutorTest, BridgeMessagesKeepTheirPlaceAmongRoutedOnes) {
    auto seen = std::make_shared<Seen>();
    ExecutorHooks hooks;
    hooks.handler = recording_handler(seen);
    RunningExecutor executor(std::move(hooks));
    auto app = executor.instance("app.order");
    executor.bind("app.order", 3);
    std::vector<std::string> expected;
    // Every fourth message, from 0, is routed, which makes 75 routed and 225 bridge messages.
    // Messages 1 to 3 follow the slow one directly, so a shortcut taken too early would put
    // "BridgeMessage:1" before "EvalInLogic:slow".
    for (int i = 0; i < 300; ++i) {
        const auto mark = std::to_string(i);
        // Runs of bridge messages between routed ones, a slow one first.
        auto message = i % 4 == 0 ? ServiceMessage(EvalInLogic{app, i == 0 ? "slow" : mark, false, {}})
                                  : ServiceMessage(BridgeMessage{app, {mark, "page"}, nullptr});
        // Taken before the message is moved into the send below.
        expected.push_back(std::string(message.kind_name()) + ":" + (i == 0 ? "slow" : mark));
        // Uses send_service_message and not executor.send(), which puts the message straight on
        // the service channel and would leave a shortcut past the router untested.
        ASSERT_TRUE(send_service_message(executor.runtime(), std::move(message)));
    }
    app.reset();
    ASSERT_TRUE(executor.finish());

    std::vector<std::string> handled;
    for (const auto& [worker, what] : seen->snapshot()) {
        EXPECT_EQ(worker, 3u);
        handled.push_back(what);
    }
    // One flat comparison suffices here, as a single worker handles the whole sequence.
    EXPECT_EQ(handled, expected);
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
