// The asynchronous lock: waiters get it in arrival order, and a guard, moved
// or released early, releases it once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "orvane/messaging/async_lock.h"

namespace orvane::messaging {
namespace {

TEST(AsyncLock, WaitersAreServedInArrivalOrderAcrossAwaits) {
    AsyncLock lock;
    asio::io_context io;
    std::vector<std::string> order;
    const auto holder = [&](std::string name) -> asio::awaitable<void> {
        auto guard = co_await lock.acquire();
        order.push_back(name + " in");
        // Give the others a turn to queue while this one holds the lock.
        co_await asio::post(io, asio::use_awaitable);
        order.push_back(name + " out");
    };
    for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, holder(name), asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
    EXPECT_FALSE(lock.locked());
}

TEST(AsyncLock, AGuardReleasedEarlyOrMovedReleasesOnce) {
    AsyncLock lock;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.acquire();
            EXPECT_TRUE(lock.locked());
            AsyncLock::Guard moved = std::move(guard);
            EXPECT_FALSE(guard.owns());
            moved.release();
            EXPECT_FALSE(lock.locked());
            moved.release();  // a second release does nothing
            auto again = co_await lock.acquire();
            EXPECT_TRUE(again.owns());
        },
        asio::detached);
    io.run();
    EXPECT_FALSE(lock.locked());
}

// A cancelled wait leaves the holder's lock alone: its guard owns nothing, and
// the lock passes on to the next waiter when the holder releases it.
TEST(AsyncLock, ACancelledWaitOwnsNothingAndTheNextWaiterGetsTheLock) {
    AsyncLock lock;
    asio::io_context io;
    std::vector<std::string> order;
    asio::cancellation_signal cancel;
    bool cancelled_owned = true;
    AsyncLock::Guard held;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { held = co_await lock.acquire(); }, asio::detached);
    io.run();
    ASSERT_TRUE(held.owns());
    io.restart();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.acquire();
            cancelled_owned = guard.owns();
            order.push_back("cancelled waiter done");
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto guard = co_await lock.acquire();
            EXPECT_TRUE(guard.owns());
            order.push_back("next waiter in");
        },
        asio::detached);
    io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_FALSE(cancelled_owned);
    EXPECT_TRUE(lock.locked()) << "the cancelled waiter's guard released the holder's lock";
    held.release();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"cancelled waiter done", "next waiter in"}));
    EXPECT_FALSE(lock.locked());
}

}  // namespace
}  // namespace orvane::messaging
