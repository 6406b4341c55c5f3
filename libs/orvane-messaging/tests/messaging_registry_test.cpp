/*
 * Checks how ids, delivery and removal work for once, channel and callback subscriptions. The
 * MessagingRegistry tests each build their own registry, so ids and size() start afresh, and
 * size() serves as the probe for whether an entry was removed. The MessagingFunctions tests go
 * through free functions that share state across the process, so exact ids can be expected there
 * only in a fresh process. Receivers tell two quiet states apart: Empty means still subscribed
 * with nothing queued, Closed means the entry is gone.
 */
#include "registry.h"

#include <orvane/messaging/messaging_registry.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::messaging {
namespace {

using namespace std::chrono_literals;

MessagePayload json(std::string text) { return MessagePayload::from_json(std::move(text)); }

TEST(MessagingRegistry, IdsComeFromOneCounterStartingAtOne) {
    MessagingRegistry registry;
    auto once = registry.subscribe_once();
    auto channel = registry.subscribe_channel();
    auto callback = registry.subscribe_callback(
        std::make_shared<const MessageCallback>([](MessagePayload) {}));
    EXPECT_EQ(once.id, 1u);
    EXPECT_EQ(channel.id, 2u);
    EXPECT_EQ(callback, 3u);
    registry.unsubscribe(2);
    EXPECT_EQ(registry.subscribe_once().id, 4u);  // removed ids are not reused
}

TEST(MessagingRegistry, OnceDeliversFirstPublishOnly) {
    MessagingRegistry registry;
    auto [id, rx] = registry.subscribe_once();
    registry.publish(id, json("{}"));
    EXPECT_EQ(registry.size(), 0u);  // removed by the first publish
    // The payload differs from the first one, so a wrongly delivered second message would show up
    // in the checks below.
    registry.publish(id, MessagePayload::from_error_code(kOperationFailedCode));
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).value(), json("{}"));
    EXPECT_EQ(rx.try_receive().error(), RecvError::Closed);
}

TEST(MessagingRegistry, OnceWithGoneReceiverIsRemovedByPublish) {
    MessagingRegistry registry;
    // Only the id outlives the inner block; the receiver is destroyed with `sub`. The registry
    // still counts the entry afterwards, because a dropped receiver is noticed at the next
    // publish.
    SubscriptionId id;
    {
        auto sub = registry.subscribe_once();
        id = sub.id;
    }
    EXPECT_EQ(registry.size(), 1u);
    registry.publish(id, json("{}"));
    EXPECT_EQ(registry.size(), 0u);
    registry.publish(id, json("{}"));  // finds nothing
}

TEST(MessagingRegistry, UnsubscribeWakesAWaitingOnceReceiver) {
    MessagingRegistry registry;
    auto [id, rx] = registry.subscribe_once();
    std::jthread giver([&registry, id] {
        // Gives the main thread time to start waiting. The jthread is declared after the registry,
        // so it is joined before the registry is destroyed.
        std::this_thread::sleep_for(20ms);
        registry.unsubscribe(id);
    });
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).error(), RecvError::Closed);
}

TEST(MessagingRegistry, ChannelKeepsSixteenDropsTheRestAndStays) {
    MessagingRegistry registry;
    auto [id, rx] = registry.subscribe_channel();
    // Nothing reads during the loop, so "0" to "15" fill the channel and "16" finds it full. The
    // newest message is lost, not the oldest.
    for (int i = 0; i < 17; ++i) registry.publish(id, json(std::to_string(i)));
    EXPECT_EQ(rx.size(), kChannelCapacity);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rx.try_receive().value().json, std::to_string(i));
    EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);  // the 17th was dropped

    registry.publish(id, json("later"));  // the subscription stayed
    EXPECT_EQ(rx.try_receive().value().json, "later");

    registry.unsubscribe(id);
    EXPECT_EQ(rx.try_receive().error(), RecvError::Closed);
}

TEST(MessagingRegistry, ChannelWithGoneReceiverIsRemovedByNextPublish) {
    MessagingRegistry registry;
    SubscriptionId id;
    {
        auto sub = registry.subscribe_channel();
        id = sub.id;
    }
    EXPECT_EQ(registry.size(), 1u);
    registry.publish(id, json("{}"));
    EXPECT_EQ(registry.size(), 0u);
}

TEST(MessagingRegistry, FailingCallbackIsRemovedAndNotCalledAgain) {
    MessagingRegistry registry;
    std::atomic<int> calls = 0;
    auto id = registry.subscribe_callback(std::make_shared<const MessageCallback>(
        [&calls](MessagePayload) {
            ++calls;
            throw std::runtime_error("listener failed");
        }));
    // The exception must stay inside publish. The first call removes the entry, so the second
    // finds no callback and `calls` stays at 1.
    EXPECT_NO_THROW(registry.publish(id, json("{}")));
    EXPECT_NO_THROW(registry.publish(id, json("{}")));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(registry.size(), 0u);

    auto empty = registry.subscribe_callback(std::make_shared<const MessageCallback>());
    registry.publish(empty, json("{}"));  // an empty callable fails like a throwing one
    EXPECT_EQ(registry.size(), 0u);
}

TEST(MessagingRegistry, CallbackMayUseTheRegistryFromInside) {
    MessagingRegistry registry;
    auto [relay, relay_rx] = registry.subscribe_once();
    std::atomic<int> calls = 0;
    // Declared before the lambda, which captures it by reference: the id is known only once
    // subscribe_callback returns, and the callback reads it later, during publish.
    SubscriptionId self = 0;
    self = registry.subscribe_callback(std::make_shared<const MessageCallback>(
        [&](MessagePayload message) {
            ++calls;
            // Publishing and unsubscribing from inside a callback would deadlock if publish held a
            // non-recursive registry lock during the call.
            registry.publish(relay, std::move(message));
            registry.unsubscribe(self);
        }));
    registry.publish(self, MessagePayload::from_error_code(1000));
    registry.publish(self, json("{}"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(relay_rx.try_receive().value(), MessagePayload::from_error_code(1000));
}

TEST(MessagingRegistry, CallbackRunsOnEveryPublishingThread) {
    MessagingRegistry registry;
    std::atomic<int> calls = 0;
    auto id = registry.subscribe_callback(
        std::make_shared<const MessageCallback>([&calls](MessagePayload) { ++calls; }));
    {
        // Leaving this block joins the four threads, so the count is final when checked: 4 * 250 =
        // 1000. The counter is atomic because callbacks may overlap.
        std::vector<std::jthread> publishers;
        for (int t = 0; t < 4; ++t) {
            publishers.emplace_back([&registry, id] {
                for (int i = 0; i < 250; ++i) registry.publish(id, json("{}"));
            });
        }
    }
    EXPECT_EQ(calls, 1000);
}

TEST(MessagingRegistry, UnknownIdsAreIgnored) {
    MessagingRegistry registry;
    auto [id, rx] = registry.subscribe_once();
    registry.publish(0, json("{}"));
    // The only id handed out is 1, so 2 is unknown here, and 0 is below the counter's start.
    registry.publish(id + 1, json("{}"));
    registry.unsubscribe(0);
    registry.unsubscribe(id + 1);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);
}

TEST(MessagingFunctions, FirstSubscriptionsOfAProcessGetOneAndTwo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: a fresh counter
    EXPECT_EXIT(
        {
            auto first = messaging_subscribe_channel();
            auto second = messaging_subscribe_callback([](MessagePayload) {});
            std::exit(first.id == 1 && second == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MessagingFunctions, RoundTripThroughTheProcessRegistry) {
    auto [id, rx] = messaging_subscribe_once();
    // Other tests in this process may have taken ids already, so only non-zero is certain.
    EXPECT_NE(id, 0u);
    std::jthread producer([id] { messaging_publish(id, MessagePayload::from_json("{\"ok\":true}")); });
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).value().json, "{\"ok\":true}");

    std::atomic<int> seen = 0;
    auto cb = messaging_subscribe_callback([&seen](MessagePayload m) { seen += m.error_code; });
    messaging_publish(cb, MessagePayload::from_error_code(kOperationFailedCode));
    messaging_unsubscribe(cb);
    messaging_publish(cb, MessagePayload::from_error_code(kOperationFailedCode));
    // One delivery adds 1000; a delivery after the unsubscribe would make it 2000.
    EXPECT_EQ(seen, 1000);
}

}  // namespace
}  // namespace orvane::messaging
