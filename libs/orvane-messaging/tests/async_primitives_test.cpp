// The coroutine mutex and the bounded channel with waiting senders, driven on
// one io_context the way a script worker's tasks interleave.
#include <algorithm>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "orvane/messaging/async_channel.h"
#include "orvane/messaging/async_mutex.h"

namespace orvane::messaging {
namespace {

// Posts the rest of the coroutine to the back of its own executor's queue, so other ready
// coroutines run first.
asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Holds the mutex across two suspensions. If the mutex let another task in, that task's "+" would
// land between this one's "+" and "-". The mutex and log are references, so they must outlive the
// coroutine.
asio::awaitable<void> hold_and_yield(AsyncMutex& mutex, std::vector<std::string>& log, std::string name) {
    auto guard = co_await mutex.lock();
    log.push_back(name + "+");
    co_await yield_once();
    co_await yield_once();
    log.push_back(name + "-");
}

TEST(AsyncMutex, SerialisesAcrossWaitsAndGrantsInArrivalOrder) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<std::string> log;
    for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, hold_and_yield(mutex, log, name), asio::detached);
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_FALSE(mutex.locked());

    // The tasks are done and their guards gone, so the mutex is free for the try_lock checks.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.owns_lock());
    // A failed try_lock returns a guard that owns nothing, so destroying this temporary leaves the
    // held lock in place.
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    held.reset();
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// The coroutine owns its sender, which is dropped when the coroutine ends. Once no other copy is
// left, that closes the channel for the receiver.
asio::awaitable<void> send_all(AsyncSender<int> tx, std::vector<int> values, std::vector<std::string>& log) {
    for (int v : values) {
        auto sent = co_await tx.send(v);
        log.push_back(sent ? "sent " + std::to_string(v) : "closed " + std::to_string(v));
    }
}

// The loop ends at the first empty result, which comes once the channel is closed and its queued
// values are read. "end" therefore marks a clean finish and also shows that nothing follows it.
asio::awaitable<void> receive_all(AsyncReceiver<int> rx, std::vector<std::string>& log) {
    while (auto value = co_await rx.receive()) log.push_back("got " + std::to_string(*value));
    log.push_back("end");
}

TEST(AsyncChannel, ASenderWaitsForRoomAndTheReceiverSeesEveryValueInOrder) {
    asio::io_context io;
    auto [tx, rx] = async_channel<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    // Two values fill the capacity of 2, so the third is refused and handed back in the error
    // instead of being lost.
    auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error, SendError::Full);
    EXPECT_EQ(full.error().value, 3);

    std::vector<std::string> log;
    // Moving tx makes the coroutine the holder of the only sender, so the channel closes after 5
    // is sent and the receiver can reach "end".
    asio::co_spawn(io, send_all(std::move(tx), {3, 4, 5}, log), asio::detached);
    io.poll();  // runs what is ready; the send then waits for room
    EXPECT_EQ(log, std::vector<std::string>{}) << "the send waits while the channel is full";

    asio::co_spawn(io, receive_all(std::move(rx), log), asio::detached);
    io.run();
    // Only the receiver's entries are compared, since how "sent" lines interleave with them is not
    // part of what is checked.
    std::vector<std::string> got;
    for (const auto& entry : log)
        if (entry.starts_with("got") || entry == "end") got.push_back(entry);
    EXPECT_EQ(got, (std::vector<std::string>{"got 1", "got 2", "got 3", "got 4", "got 5", "end"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("sent 5")), 1);
}

// With a capacity of 1 holding 0, the sends of 1 and 2 both wait. Reading 0 makes room for 1, and
// reading 1 makes room for 2, so the values arrive in the order the senders queued.
TEST(AsyncChannel, WaitingSendersGetFreedRoomInArrivalOrder) {
    asio::io_context io;
    auto [tx, rx] = async_channel<int>(1);
    ASSERT_TRUE(tx.try_send(0));
    std::vector<std::string> log;
    // Both coroutines get copies, so the original tx can still try a send below. It is dropped
    // before the receiver starts, or the channel would stay open and "end" would not appear.
    asio::co_spawn(io, send_all(tx, {1}, log), asio::detached);
    asio::co_spawn(io, send_all(tx, {2}, log), asio::detached);
    io.poll();
    ASSERT_TRUE(log.empty());
    // A newcomer does not jump the line while senders wait.
    EXPECT_EQ(tx.try_send(9).error().error, SendError::Full);
    { auto gone = std::move(tx); }
    asio::co_spawn(io, receive_all(std::move(rx), log), asio::detached);
    io.run();
    std::vector<std::string> got;
    // Dropping only the "sent" entries keeps any "closed" one in the comparison, so a failed send
    // would show up here.
    std::copy_if(log.begin(), log.end(), std::back_inserter(got), [](const std::string& e) { return !e.starts_with("sent"); });
    EXPECT_EQ(got, (std::vector<std::string>{"got 0", "got 1", "got 2", "end"}));
}

TEST(AsyncChannel, ClosingTheReceiverFailsWaitingAndLaterSends) {
    asio::io_context io;
    auto [tx, rx] = async_channel<int>(1);
    // tx is moved into the waiting coroutine, so this copy is what remains for checking sends
    // after the close.
    auto keep = tx;
    ASSERT_TRUE(tx.try_send(1));
    std::vector<std::string> log;
    asio::co_spawn(io, send_all(std::move(tx), {2}, log), asio::detached);
    io.poll();
    ASSERT_TRUE(log.empty());
    // The queue still holds 1, so the send of 2 gets no room; the close itself has to wake it with
    // an error.
    rx.close();
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"closed 2"}));
    EXPECT_FALSE(keep.is_open());
    auto late = keep.try_send(3);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().error, SendError::Closed);
}

TEST(AsyncChannel, AWaitingReceiveEndsWhenTheLastSenderGoes) {
    asio::io_context io;
    auto [tx, rx] = async_channel<int>();
    std::vector<std::string> log;
    asio::co_spawn(io, receive_all(std::move(rx), log), asio::detached);
    // Parks the receive on the empty channel before anything is sent, so that the send below meets
    // a waiting receiver.
    io.poll();
    ASSERT_TRUE(log.empty());
    ASSERT_TRUE(tx.try_send(7));  // straight to the waiting receive
    { auto gone = std::move(tx); }
    // The value and the loss of the last sender both come before the receiver runs again, so it
    // must report 7 first and the end second.
    io.run();
    EXPECT_EQ(log, (std::vector<std::string>{"got 7", "end"}));
}

}  // namespace
}  // namespace orvane::messaging
