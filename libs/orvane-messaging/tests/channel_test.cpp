/*
 * Checks the oneshot, bounded, unbounded and watch channels, first with direct calls and blocking
 * waits from threads, then awaited from coroutines. The cases share one contract: values already
 * sent are delivered before Closed is reported, and a refused send hands its value back. Ends of a
 * channel are dropped by moving them into a local that goes out of scope at once. The coroutine
 * cases go through run_coroutine, which drives one body on its own io_context and checks that it
 * finished.
 */
#include <orvane/messaging/async_receive.h>
#include <orvane/messaging/channel.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <string>
#include <thread>

namespace orvane::messaging {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversOneValueThenReportsClosed) {
    auto [tx, rx] = oneshot<std::string>();
    // Empty means that a value may still come, as the sender is alive; after the one value is
    // taken, the answer becomes Closed.
    EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);
    ASSERT_TRUE(tx.send("result"));
    EXPECT_EQ(rx.try_receive().value(), "result");
    EXPECT_EQ(rx.try_receive().error(), RecvError::Closed);
    EXPECT_EQ(rx.receive().error(), RecvError::Closed);
}

TEST(Oneshot, SenderDroppedWithoutValueWakesBlockedReceiver) {
    auto [tx, rx] = oneshot<int>();
    // The lambda owns the only sender, and the pause gives the main thread time to block in
    // receive. If it has not blocked yet, the answer is the same Closed.
    std::jthread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    EXPECT_EQ(rx.receive().error(), RecvError::Closed);
}

TEST(Oneshot, SendToGoneReceiverGivesValueBack) {
    auto [tx, rx] = oneshot<std::unique_ptr<int>>();
    { auto gone = std::move(rx); }
    // A move-only value shows that the failed send returns the object itself: the pointer in the
    // error still leads to 7.
    auto sent = tx.send(std::make_unique<int>(7));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().error, SendError::Closed);
    EXPECT_EQ(*sent.error().value, 7);
}

TEST(Oneshot, ReceiveForTimesOutThenStillGetsALateValue) {
    auto [tx, rx] = oneshot<int>();
    // A timeout does not use up the receiver; the same one gets the 5 sent afterwards.
    EXPECT_EQ(rx.receive_for(10ms).error(), RecvError::Timeout);
    std::jthread sender([tx = std::move(tx)]() mutable { (void)tx.send(5); });
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).value(), 5);
}

TEST(BoundedChannel, RefusesBeyondCapacityAndKeepsOrder) {
    auto [tx, rx] = bounded_channel<int>(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(i));
    // With 0, 1 and 2 filling the three places, 99 is refused and comes back in the error, and the
    // queue keeps its size of 3.
    auto full = tx.try_send(99);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error, SendError::Full);
    EXPECT_EQ(full.error().value, 99);
    EXPECT_EQ(rx.size(), 3u);

    EXPECT_EQ(rx.receive().value(), 0);
    ASSERT_TRUE(tx.try_send(3));  // room again after one read
    // Reading 0 made room for 3, which joins behind 1 and 2.
    for (int want : {1, 2, 3}) EXPECT_EQ(rx.try_receive().value(), want);
    EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);
}

TEST(BoundedChannel, QueuedValuesOutliveTheLastSender) {
    auto [tx, rx] = bounded_channel<int>(4);
    // The channel closes only when the last copy of the sender goes, so dropping tx alone leaves
    // second able to send.
    auto second = tx;
    ASSERT_TRUE(tx.try_send(1));
    { auto gone = std::move(tx); }
    ASSERT_TRUE(second.try_send(2));  // a copy keeps the channel open
    { auto gone = std::move(second); }
    EXPECT_EQ(rx.receive().value(), 1);
    EXPECT_EQ(rx.receive().value(), 2);
    EXPECT_EQ(rx.receive().error(), RecvError::Closed);
}

TEST(BoundedChannel, SendAfterReceiverGoneIsClosed) {
    auto [tx, rx] = bounded_channel<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.receiver_alive());
    // There is still room for one more value, so the refusal comes from the missing receiver and
    // not from a full queue.
    EXPECT_EQ(tx.try_send(2).error().error, SendError::Closed);
}

TEST(BoundedChannel, BlockingReceiveWakesOnSendFromAnotherThread) {
    auto [tx, rx] = bounded_channel<int>(16);
    // With 100 values and 16 places, the sender can run into a full queue and then retries the
    // same value. Its lambda owns the only sender, so the channel closes when the thread finishes.
    std::jthread sender([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) {
            while (!tx.try_send(i)) std::this_thread::yield();
        }
    });
    // The time limit turns a lost wakeup into a failure instead of a test that hangs.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).value(), i);
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).error(), RecvError::Closed);
}

TEST(UnboundedChannel, NeverFullAndClosesLikeTheBoundedOne) {
    auto [tx, rx] = unbounded_channel<int>();
    // Nothing is read until all 10,000 values are queued, so any hidden limit below that would
    // fail a send.
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(tx.try_send(i));
    EXPECT_EQ(rx.size(), 10'000u);
    for (int i = 0; i < 10'000; ++i) ASSERT_EQ(rx.try_receive().value(), i);
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_receive().error(), RecvError::Closed);
}

TEST(Watch, ReceiverSeesOnlyTheLatestOfSeveralSends) {
    WatchSender<std::string> tx("initial");
    auto rx = tx.subscribe();
    EXPECT_EQ(rx.borrow(), "initial");
    // Subscribing marks the current value as seen, so only later sends count as changes.
    EXPECT_EQ(rx.try_changed().error(), RecvError::Empty);  // subscribing saw the initial value
    tx.send("a");
    tx.send("b");
    // A successful try_changed marks the latest version as seen, which is why one call covers both
    // "a" and "b".
    ASSERT_TRUE(rx.try_changed());
    EXPECT_EQ(rx.borrow(), "b");
    EXPECT_EQ(rx.try_changed().error(), RecvError::Empty);  // two sends are one change

    auto late = tx.subscribe();  // a receiver made now has seen "b"
    EXPECT_EQ(late.try_changed().error(), RecvError::Empty);
    auto copy = rx;  // copies keep their own seen version
    tx.send("c");
    ASSERT_TRUE(rx.try_changed());
    // rx has already taken note of "c", yet copy still reports it, because each receiver tracks
    // what it has seen by itself.
    ASSERT_TRUE(copy.try_changed());
}

TEST(Watch, WaitersWakeOnSendAndSeeTheLastValueBeforeClosed) {
    // Held by pointer so that the thread can destroy the sender at a chosen moment, right after
    // its send.
    auto tx = std::make_unique<WatchSender<int>>(0);
    auto rx = tx->subscribe();
    EXPECT_EQ(rx.changed_until(std::chrono::steady_clock::now() + 10ms).error(), RecvError::Timeout);
    std::jthread sender([&tx] {
        std::this_thread::sleep_for(20ms);
        tx->send(7);
        tx.reset();
    });
    // The sender may already be destroyed when this wakes; the unseen 7 still has to be reported
    // before the close.
    ASSERT_TRUE(rx.changed());
    EXPECT_EQ(rx.borrow(), 7);
    sender.join();
    // The join above makes sure that the sender is gone, and 7 has been seen, so nothing but the
    // close is left to report.
    EXPECT_EQ(rx.changed().error(), RecvError::Closed);
    EXPECT_EQ(rx.borrow(), 7);  // the value stays readable after the close
    // A default-made receiver has no sender behind it and counts as closed.
    EXPECT_EQ(WatchReceiver<int>().try_changed().error(), RecvError::Closed);
}

// Runs `body` as a coroutine on a fresh io_context until it finishes.
template <class F>
void run_coroutine(F body) {
    asio::io_context io;
    // run() also returns when the context merely runs out of work, and detached discards an
    // exception from the body. This flag is what shows that the body reached its end.
    bool done = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await body();
        done = true;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(done);
}

TEST(AsyncReceive, AwaitsValuesSentFromOtherThreads) {
    auto [tx, rx] = oneshot<int>();
    auto [ctx, crx] = bounded_channel<int>(16);
    // The pause lets the first await park before its value is sent from this thread. The lambda
    // owns both senders, so the thread's end closes the channels.
    std::jthread sender([tx = std::move(tx), ctx = std::move(ctx)]() mutable {
        std::this_thread::sleep_for(20ms);
        (void)tx.send(42);
        (void)ctx.try_send(1);
        (void)ctx.try_send(2);
    });
    run_coroutine([&]() -> asio::awaitable<void> {
        auto one = co_await async_receive(rx, asio::use_awaitable);
        EXPECT_EQ(one.value(), 42);
        // Both values may already be queued by now; the awaits must still give them one at a time
        // and in order.
        EXPECT_EQ((co_await async_receive(crx, asio::use_awaitable)).value(), 1);
        EXPECT_EQ((co_await async_receive(crx, asio::use_awaitable)).value(), 2);
        // The sender thread ends, closing the channel.
        EXPECT_EQ((co_await async_receive(crx, asio::use_awaitable)).error(), RecvError::Closed);
        // Its last post to the io_context may still be waking this thread:
        // the io_context must outlive it.
        sender.join();
    });
}

TEST(AsyncReceive, TimerRaceCancelsAndLeavesChannelUsable) {
    using namespace asio::experimental::awaitable_operators;
    auto [tx, rx] = oneshot<int>();
    // The io_context is destroyed when run_coroutine returns, before the send below, so the
    // cancelled receive must no longer be waiting on it.
    run_coroutine([&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
        // The operator returns when one side finishes and cancels the other. Nothing is sent
        // during the race, so the timer is expected to win, which is index 1 of the result.
        auto raced = co_await (async_receive(rx, asio::use_awaitable) ||
                               timer.async_wait(asio::use_awaitable));
        EXPECT_EQ(raced.index(), 1u);  // the timer won
    });
    // The cancelled wait left nothing behind: a later value is still received.
    ASSERT_TRUE(tx.send(3));
    // The send has already finished on this same thread, so a receive that does not wait is
    // enough.
    EXPECT_EQ(rx.try_receive().value(), 3);
}

}  // namespace
}  // namespace orvane::messaging
