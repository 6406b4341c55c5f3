// The worker pool and its bounded worker channels.
#include <atomic>
#include <future>
#include <thread>

#include "appservice/executor_internal.h"
#include "appservice/worker_channel.h"
#include "appservice/worker_pool.h"
#include "appservice_test_support.h"

namespace orvane::ovapp::appservice::testing {
namespace {

// With a capacity of 2, values 1 and 2 go in without a receive, and the third send has to wait on
// its own thread. Taking out 1 makes room for 3, so the values arrive as 1, 2, 3.
TEST(WorkerChannelTest, AFullQueueHoldsTheSenderUntilThereIsRoom) {
    auto [sender, receiver] = worker_queue(2);
    ASSERT_TRUE(sender.send(box_value(1)));
    ASSERT_TRUE(sender.send(box_value(2)));

    std::atomic<bool> third_sent{false};
    // The only sender moves into the thread's closure and goes with it, which lets the last
    // receive report Closed instead of waiting for another value.
    std::thread late([&, s = std::move(sender)]() mutable {
        EXPECT_TRUE(s.send(box_value(3)));
        third_sent = true;
    });
    // The third send can only finish once a value was taken out.
    std::this_thread::sleep_for(50ms);
    // A thread that has not started yet also leaves the flag false, so a slow machine cannot fail
    // this check; the sleep only gives a send that wrongly got through time to show.
    EXPECT_FALSE(third_sent);
    auto first = receiver.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(*unbox_value<int>(*first), 1);
    // The receive only makes room; the flag is set after the send returns, so it is read after the
    // join.
    late.join();
    EXPECT_TRUE(third_sent);
    EXPECT_EQ(*unbox_value<int>(*receiver.receive()), 2);
    EXPECT_EQ(*unbox_value<int>(*receiver.receive()), 3);
    EXPECT_EQ(receiver.receive().error(), messaging::RecvError::Closed) << "every sender is gone";
}

TEST(WorkerChannelTest, SendingOnAClosedChannelFails) {
    auto [sender, receiver] = worker_queue(1);
    ASSERT_TRUE(sender.send(box_value(1)));
    // A sender waiting for room is released when the receiver goes.
    std::promise<messaging::SendError> waiting;
    // The thread gets a copy, leaving the outer sender usable for the refused send below.
    std::thread blocked([&, s = sender]() mutable {
        auto sent = s.send(box_value(2));
        // Full stands in for a send that succeeded, so the Closed check fails in that case too.
        waiting.set_value(sent ? messaging::SendError::Full : sent.error().error);
    });
    // Assigning an empty receiver drops the real one. The outcome is Closed whether the thread is
    // already waiting or sends only afterwards.
    receiver = WorkerQueueReceiver();
    blocked.join();
    EXPECT_EQ(waiting.get_future().get(), messaging::SendError::Closed);

    auto refused = sender.send(box_value(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(messaging::to_string(refused.error().error), "sending on a closed channel");
    EXPECT_EQ(*unbox_value<int>(refused.error().value), 3) << "the value comes back";
}

TEST(WorkerPoolTest, SettingsMustNotBeZero) {
    for (auto zero : {&WorkerPoolSettings::worker_count, &WorkerPoolSettings::message_queue_capacity,
                      &WorkerPoolSettings::task_queue_capacity}) {
        WorkerPoolSettings settings;
        // The other fields keep their defaults, so a refusal comes from this one zero.
        settings.*zero = 0;
        EXPECT_FALSE(ScriptWorkerPool::build(settings));
    }
}

TEST(WorkerPoolTest, ServiceTaskHandlesOnlyServiceMessages) {
    WorkerPoolSettings settings;
    settings.worker_count = 1;
    auto pool = ScriptWorkerPool::build(settings);
    ASSERT_TRUE(pool) << pool.error();

    auto handled = std::make_shared<std::atomic<int>>(0);
    auto handler = std::make_shared<const ServiceHandler>(
        [handled](LogicWorker& worker, ServiceMessage message) -> asio::awaitable<void> {
            EXPECT_EQ(worker.id, 0u);
            EXPECT_EQ(message.kind_name(), "AppBusEvent");
            ++*handled;
            co_return;
        });
    auto& worker = *(*pool)->workers()[0];
    EXPECT_EQ(worker.task_queue_capacity(), kTaskQueueCapacity);
    auto channel = (*pool)->open_worker_channel(worker, [handler](vesk::Runtime& runtime, WorkerQueueReceiver& queue) {
        return worker_service_task(0, handler, runtime, queue);
    });
    ASSERT_TRUE(channel) << channel.error();

    auto app = std::make_shared<FakeInstance>("app.pool");
    // The string must be passed over without ending the task: the event queued behind it still has
    // to reach the handler, giving a count of 1.
    ASSERT_TRUE(channel->sender.send(box_value(std::string("not a service message"))));
    ASSERT_TRUE(channel->sender.send(box_value(ServiceMessage(AppBusEvent{app, std::nullopt, "evt", "null"}))));
    channel->sender = WorkerQueueSender();  // the task ends once its queue is read
    (*pool)->shutdown_and_wait();
    EXPECT_TRUE(channel->completion->finished());
    EXPECT_EQ(handled->load(), 1);
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
