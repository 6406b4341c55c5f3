// Worker termination: the acknowledgement frees the worker, a missing one
// quarantines it, and the next app is placed on another worker.
#include <orvane/ovapp/appservice/executor.h>

#include <future>
#include <map>

#include <orvane/ovapp/appservice/worker_registry.h>

#include "appservice/executor_internal.h"
#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// How the test worker answers a removal, per app id.
enum class Answer { Acknowledge, Hold, Drop };

// Shared by the test thread, which sets answers and releases acknowledgements, and the worker
// threads that run the handler; the mutex covers all three data members.
struct RemovalScript {
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    // Keeping the sender alive leaves the termination waiting. Destroying it would close the
    // channel and count as a dropped acknowledgement.
    std::map<std::string, messaging::OneshotSender<RemovalDone>> held;
    // Counts removals as they reach a worker, whatever the answer.
    int removals = 0;

    void set(const std::string& app_id, Answer answer) {
        std::lock_guard lock(mutex);
        answers[app_id] = answer;
    }
    int removal_count() {
        std::lock_guard lock(mutex);
        return removals;
    }
    // Sends the acknowledgement held for `app_id`; whether one was held.
    bool release(const std::string& app_id) {
        // False means that no removal has been held yet. Tests therefore wait for removal_count()
        // to reach 1 first: the handler counts and stores under one lock, so a visible count means
        // the sender is there.
        std::lock_guard lock(mutex);
        auto found = held.find(app_id);
        if (found == held.end()) return false;
        (void)found->second.send(RemovalDone{});
        held.erase(found);
        return true;
    }
};

ServiceHandler scripted_handler(std::shared_ptr<RemovalScript> script) {
    return [script](LogicWorker&, ServiceMessage message) -> asio::awaitable<void> {
        auto* remove = std::get_if<RemoveContext>(&message.body);
        if (!remove) co_return;
        // Held to the end of the handler, which is allowed because the coroutine never suspends
        // while it owns the lock.
        std::lock_guard lock(script->mutex);
        ++script->removals;
        const std::string app_id = remove->instance->app_id();
        // An app without a scripted answer gets a new entry with the zero value, which is
        // Acknowledge.
        switch (script->answers[app_id]) {
        case Answer::Acknowledge:
            (void)remove->done.send(RemovalDone{});
            break;
        case Answer::Hold:
            script->held.insert_or_assign(app_id, std::move(remove->done));
            break;
        case Answer::Drop:
            break;  // the sender goes with the message
        }
        co_return;
    };
}

class WorkerTerminationTest : public ::testing::Test {
protected:
    WorkerTerminationTest() {
        ExecutorHooks hooks;
        hooks.handler = scripted_handler(script_);
        hooks.on_finished = [this] { finished_.set_value(); };
        auto started = start_script_runtime_with(std::move(hooks));
        if (!started) {
            // ASSERT_ macros return from the function and cannot be used in a constructor, so the
            // failure is added by hand.
            ADD_FAILURE() << to_string(started.error());
            return;
        }
        runtime_ = std::move(*started);
    }
    ~WorkerTerminationTest() override {
        // Held acknowledgements are answered first, so that pending terminations can end. Then the
        // instances and the runtime give up their senders, which closes the channel. The final
        // wait keeps finished_ alive until the hook, which captures this, has run.
        for (auto& held : script_->held) (void)held.second.send(RemovalDone{});
        script_->held.clear();
        instances_.clear();
        runtime_.reset();
        EXPECT_EQ(finished_.get_future().wait_for(kPatience), std::future_status::ready);
    }

    // A new instance with a worker of its own.
    std::shared_ptr<FakeInstance> placed(const std::string& app_id) {
        auto instance = std::make_shared<FakeInstance>(app_id, runtime_->sender);
        // The fixture keeps a reference, so an app stays alive until the destructor even if the
        // test ignores the returned pointer.
        instances_.push_back(instance);
        auto placed = ensure_app_worker(runtime_->registry, instance);
        EXPECT_TRUE(placed) << (placed ? "" : to_string(placed.error()));
        return instance;
    }
    // Empty when the app has no binding, which is how tests see that a worker was taken away from
    // it.
    std::optional<WorkerId> worker_of(const std::string& app_id) {
        auto binding = runtime_->registry.worker_bindings->lookup(app_id);
        return binding ? std::optional(binding->worker) : std::nullopt;
    }
    // The order is significant: the front entry is the next to be handed out.
    std::vector<WorkerId> free_workers() { return runtime_->registry.available_workers->snapshot(); }

    // Only starts the termination. The returned object receives the outcome later, when the
    // acknowledgement arrives, is lost or times out.
    std::shared_ptr<WorkerTermination> terminate(const std::shared_ptr<FakeInstance>& instance) {
        auto requested = request_worker_termination(*runtime_, instance);
        EXPECT_TRUE(requested) << (requested ? "" : to_string(requested.error()));
        return requested ? *requested : nullptr;
    }

    std::shared_ptr<RemovalScript> script_ = std::make_shared<RemovalScript>();
    std::promise<void> finished_;
    std::optional<ScriptRuntime> runtime_;
    std::vector<std::shared_ptr<FakeInstance>> instances_;
};

TEST_F(WorkerTerminationTest, AnAcknowledgementFreesTheWorkerAndConcurrentRequestsShareOneOutcome) {
    LogCapture log;
    // The default limit is long enough for this test to hold the acknowledgement and release it
    // before the time-out.
    EXPECT_EQ(runtime_->terminate_ack_timeout, std::chrono::milliseconds(3000));
    auto app = placed("app.a");
    ASSERT_EQ(worker_of("app.a"), WorkerId{0});
    script_->set("app.a", Answer::Hold);

    auto first = terminate(app);
    auto second = terminate(app);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first, second) << "the second request joins the pending one";
    EXPECT_TRUE(log.wait_for("Worker termination already pending for app app.a"));

    ASSERT_TRUE(test::eventually([&] { return script_->removal_count() == 1; }));
    // While the acknowledgement is held there must be no outcome yet, although the worker has
    // already taken the message.
    EXPECT_FALSE(first->outcome());
    ASSERT_TRUE(script_->release("app.a"));
    auto outcome = first->wait_for(kPatience);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(script_->removal_count(), 1) << "one terminate message for both requests";
    EXPECT_TRUE(log.wait_for("Released dedicated worker 0 from app app.a"));
    EXPECT_FALSE(worker_of("app.a"));
    // Worker 0 left the front of 0 to 4 when it was assigned, and its release appends it, giving
    // 1, 2, 3, 4, 0. A worker just freed is thus the last to be reused.
    EXPECT_EQ(free_workers(), (std::vector<WorkerId>{1, 2, 3, 4, 0})) << "the worker goes back at the end";

    // Nothing bound any more: the skip line and an outcome that already succeeded.
    auto again = terminate(app);
    ASSERT_TRUE(again && again->outcome());
    EXPECT_TRUE(*again->outcome());
    EXPECT_EQ(log.count("No active worker mapping for app app.a; skipping terminate"), 1u);
}

TEST_F(WorkerTerminationTest, AMissingAcknowledgementQuarantinesTheWorkerUntilALateOne) {
    LogCapture log;
    // Shortened before the request, so that the held acknowledgement misses the limit quickly.
    runtime_->terminate_ack_timeout = std::chrono::milliseconds(50);
    auto app = placed("app.slow");
    ASSERT_EQ(worker_of("app.slow"), WorkerId{0});
    script_->set("app.slow", Answer::Hold);

    auto termination = terminate(app);
    ASSERT_TRUE(termination);
    auto outcome = termination->wait_for(kPatience);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(OvAppError::runtime("Worker termination ACK timed out")));
    ASSERT_TRUE(log.wait_for("Terminate ACK timeout; quarantining worker 0"));
    EXPECT_EQ(log.containing("quarantining worker 0").front().level(), log::Level::Error);
    EXPECT_TRUE(log.wait_for("4 script workers remain usable"));
    EXPECT_FALSE(worker_of("app.slow"));
    // Worker 0 is now neither bound nor free, so no app can be placed on it while its old removal
    // may still be running.
    EXPECT_EQ(free_workers(), (std::vector<WorkerId>{1, 2, 3, 4}));

    // The next app gets another worker.
    placed("app.next");
    // Worker 1 was at the front of the remaining list.
    EXPECT_EQ(worker_of("app.next"), WorkerId{1});

    // A late acknowledgement frees the quarantined worker (a slow worker may
    // take the terminate message only after the time-out).
    ASSERT_TRUE(test::eventually([&] { return script_->removal_count() == 1; }));
    ASSERT_TRUE(script_->release("app.slow"));
    EXPECT_TRUE(log.wait_for("Released quarantined worker 0 after late ACK for app app.slow"));
    // After app.next took worker 1 the list was 2, 3, 4, and the late acknowledgement appends 0.
    // The termination itself has already failed; only the worker is recovered.
    EXPECT_EQ(free_workers(), (std::vector<WorkerId>{2, 3, 4, 0}));
}

TEST_F(WorkerTerminationTest, ADroppedAcknowledgementQuarantinesTheWorkerForGood) {
    LogCapture log;
    auto app = placed("app.broken");
    // The worker destroys the sender without using it, so the failure shows as a closed channel
    // and not after the 3000 ms limit. No late acknowledgement can follow, which is why this
    // quarantine is final.
    script_->set("app.broken", Answer::Drop);

    auto termination = terminate(app);
    ASSERT_TRUE(termination);
    auto outcome = termination->wait_for(kPatience);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(OvAppError::runtime("Worker termination ACK channel closed")));
    EXPECT_TRUE(log.wait_for("Terminate ACK channel closed; quarantining worker 0"));
    EXPECT_EQ(log.containing("quarantining worker 0").front().level(), log::Level::Error);
    ASSERT_TRUE(log.wait_for("4 script workers remain usable"));
    EXPECT_EQ(log.containing("4 script workers remain usable").front().level(), log::Level::Error);

    // Four workers stay usable; the fifth app of the pool finds none.
    for (int i = 1; i <= 4; ++i) {
        const std::string id = "app.more" + std::to_string(i);
        placed(id);
        EXPECT_EQ(worker_of(id), static_cast<WorkerId>(i));
    }
    // A fifth app would fit in a pool of five; it is refused because the quarantined worker still
    // counts as taken.
    auto refused = ensure_app_worker(runtime_->registry, std::make_shared<FakeInstance>("app.last", runtime_->sender));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OvAppError::resource_exhausted("No available workers for new mini-app"));
}

TEST_F(WorkerTerminationTest, AnAcknowledgementOfAReplacedTerminationIsSuperseded) {
    auto app = placed("app.back");
    script_->set("app.back", Answer::Hold);
    auto termination = terminate(app);
    ASSERT_TRUE(termination);
    ASSERT_TRUE(test::eventually([&] { return script_->removal_count() == 1; }));

    // The app takes its worker back before the acknowledgement arrives.
    ASSERT_TRUE(ensure_app_worker(runtime_->registry, app));
    ASSERT_TRUE(script_->release("app.back"));
    auto outcome = termination->wait_for(kPatience);
    ASSERT_TRUE(outcome);
    // The acknowledgement did arrive, but it may no longer free the worker, so the requester gets
    // an error and not a success.
    EXPECT_EQ(*outcome, std::unexpected(OvAppError::runtime("Worker termination was superseded")));
    EXPECT_EQ(worker_of("app.back"), WorkerId{0});
    // Worker 0 must not be listed as free while app.back is bound to it; otherwise a second app
    // could be placed on it.
    EXPECT_EQ(free_workers(), (std::vector<WorkerId>{1, 2, 3, 4}));
}

TEST_F(WorkerTerminationTest, AClosedServiceChannelChangesNothing) {
    auto app = placed("app.closed");
    auto [sender, receiver] = service_channel();
    { auto gone = std::move(receiver); }  // the closed sender reaches no executor
    // A second instance with the same app id but a dead sender: the registry still finds the
    // binding, so the request gets as far as the send and fails there.
    auto closed = std::make_shared<FakeInstance>("app.closed", sender);
    auto refused = request_worker_termination(*runtime_, closed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), OvAppError::channel_error("sending on a closed channel"));
    EXPECT_EQ(worker_of("app.closed"), WorkerId{0});
    auto pending = runtime_->registry.worker_bindings->lookup("app.closed");
    ASSERT_TRUE(pending);
    // The binding must not keep a pending termination whose message was never sent, or later
    // requests would join it and wait for an outcome that cannot come.
    EXPECT_FALSE(pending->termination);
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
