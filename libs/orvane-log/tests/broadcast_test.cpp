/*
 * Pins down the contract of the broadcast channel: who receives a value, what a slow receiver
 * loses, when values are freed and how the end of the channel shows. Most tests run on one thread
 * and read with try_recv, so every outcome is exact. Two use sender threads, one for a blocking
 * wait and one for ordering under contention. Errors are compared whole, with kind and lost count.
 */
#include "orvane/log/broadcast.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::log {
namespace {

using namespace std::chrono_literals;

constexpr RecvError kEmpty{RecvError::Kind::Empty, 0};
constexpr RecvError kClosed{RecvError::Kind::Closed, 0};

// Stops at the first error of any kind, Lagged included, so a test that expects a gap must read
// that error before draining.
template <typename T>
std::vector<T> drain(BroadcastReceiver<T>& receiver) {
    std::vector<T> values;
    while (auto value = receiver.try_recv()) values.push_back(*value);
    return values;
}

TEST(BroadcastTest, ValueSentWithoutReceiversIsDropped) {
    Broadcast<int> channel(4);
    // send returns the number of receivers the value went to, here none.
    EXPECT_EQ(channel.send(1), 0u);

    auto receiver = channel.subscribe();
    EXPECT_EQ(receiver.try_recv(), std::unexpected(kEmpty));
    EXPECT_EQ(channel.send(2), 1u);
    EXPECT_EQ(receiver.try_recv(), 2);
}

TEST(BroadcastTest, EveryReceiverSeesValuesSentAfterItSubscribed) {
    Broadcast<int> channel(8);
    auto early = channel.subscribe();
    channel.send(1);
    auto late = channel.subscribe();
    EXPECT_EQ(channel.send(2), 2u);
    channel.send(3);

    EXPECT_EQ(drain(early), (std::vector{1, 2, 3}));
    EXPECT_EQ(drain(late), (std::vector{2, 3}));
    EXPECT_EQ(early.try_recv(), std::unexpected(kEmpty));
}

TEST(BroadcastTest, SlowReceiverLosesTheOldestAndIsToldHowMany) {
    Broadcast<int> channel(4);
    auto slow = channel.subscribe();
    channel.send(1);
    channel.send(2);
    auto late = channel.subscribe();
    // Six values have now been sent into room for four. `slow` had read none, so 1 and 2 are lost
    // to it; `late` joined after 2 and has exactly four waiting.
    for (int v = 3; v <= 6; ++v) channel.send(v);

    EXPECT_EQ(slow.try_recv(), std::unexpected(RecvError{RecvError::Kind::Lagged, 2}));
    EXPECT_EQ(drain(slow), (std::vector{3, 4, 5, 6}));
    EXPECT_EQ(drain(late), (std::vector{3, 4, 5, 6})) << "a receiver within capacity loses nothing";

    // Ten more values arrive and the last four fit, so 7 to 12 are lost. The count is 6 and not 8:
    // each Lagged reports only the losses since the previous one.
    for (int v = 7; v <= 16; ++v) channel.send(v);
    EXPECT_EQ(slow.recv(), std::unexpected(RecvError{RecvError::Kind::Lagged, 6}));
    EXPECT_EQ(drain(slow), (std::vector{13, 14, 15, 16}));
}

TEST(BroadcastTest, ValuesAreReleasedOnceEveryReceiverIsDoneWithThem) {
    Broadcast<std::shared_ptr<int>> channel(4);
    auto value = std::make_shared<int>(7);
    auto first = channel.subscribe();
    std::optional<BroadcastReceiver<std::shared_ptr<int>>> second(channel.subscribe());
    channel.send(value);

    ASSERT_TRUE(first.try_recv().has_value());
    // The test holds one reference itself, so a count above 1 means the channel still keeps a
    // copy.
    EXPECT_GT(value.use_count(), 1) << "still kept for the second receiver";
    auto received = second->try_recv();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(**received, 7);
    // Drops the copy handed to the test; otherwise the count below would stay at 2 even with the
    // channel's copy gone.
    received->reset();
    EXPECT_EQ(value.use_count(), 1);

    channel.send(value);
    ASSERT_TRUE(first.try_recv().has_value());
    second.reset();  // leaves with the value unread
    EXPECT_EQ(value.use_count(), 1);

    auto moved = std::move(first);
    channel.send(value);
    // Moving a receiver carries its subscription along, so the moved-from one is not counted.
    EXPECT_EQ(channel.receiver_count(), 1u);
    EXPECT_TRUE(moved.try_recv().has_value());
}

TEST(BroadcastTest, ReceiversDrainThenSeeClosedWhenTheSenderIsGone) {
    auto channel = std::make_unique<Broadcast<int>>(4);
    auto receiver = channel->subscribe();
    channel->send(1);
    // The value sent before the channel is destroyed stays readable; Closed appears only after it
    // has been read.
    channel.reset();

    EXPECT_EQ(receiver.try_recv(), 1);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(kClosed));
    EXPECT_EQ(receiver.recv(), std::unexpected(kClosed));
}

TEST(BroadcastTest, RecvForWaitsForAValueOrTimesOut) {
    Broadcast<int> channel(4);
    auto receiver = channel.subscribe();
    EXPECT_EQ(receiver.recv_for(10ms), std::unexpected(kEmpty));

    std::jthread sender([&] {
        std::this_thread::sleep_for(20ms);
        channel.send(5);
    });
    // The receiver usually starts waiting before the delayed send, so this exercises the wake-up;
    // the long limit matters only on failure.
    EXPECT_EQ(receiver.recv_for(ostrel::testing::kWaitLimit), 5);
}

TEST(BroadcastTest, ConcurrentSendersReachEveryReceiverInTheirOwnOrder) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 1000;
    // Room for all 6000 values, so neither receiver can lag and the exact count at the end is
    // justified.
    Broadcast<std::pair<int, int>> channel(kThreads * kPerThread);
    auto a = channel.subscribe();
    auto b = channel.subscribe();
    {
        // Leaving this block joins the senders, so the reads below start when every value has been
        // sent and an empty channel means the end.
        std::vector<std::jthread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) channel.send({t, i});
            });
        }
    }
    for (auto* receiver : {&a, &b}) {
        std::vector<int> next(kThreads, 0);
        int count = 0;
        while (auto value = receiver->try_recv()) {
            // Values of different senders may interleave freely; only the numbers of one sender
            // must rise without a gap.
            ASSERT_EQ(value->second, next[value->first]++);
            ++count;
        }
        EXPECT_EQ(count, kThreads * kPerThread);
    }
}

TEST(BroadcastTest, ErrorTexts) {
    EXPECT_EQ(to_string(kEmpty), "no value is waiting");
    EXPECT_EQ(to_string(RecvError{RecvError::Kind::Lagged, 3}),
              "the receiver fell behind and lost 3 values");
    EXPECT_EQ(to_string(kClosed), "the channel is closed");
}

}  // namespace
}  // namespace orvane::log
