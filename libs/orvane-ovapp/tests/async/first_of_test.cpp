/*
 * Checks the winner's index, cancellation and errors of first_of, and the time limit of
 * finishes_within, by running small coroutines to completion through run_awaitable. The helper
 * coroutines differ in how they end: at once, one executor turn later, by throwing, or not before
 * they are cancelled. Pending keeps what its receive ended with, so a test can read after the race
 * that the loser was cancelled and had already finished.
 */
#include "orvane/ovapp/common/first_of.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "ostrel/testing/run_awaitable.h"

using namespace orvane::ovapp;
using ostrel::testing::run_awaitable;
using namespace std::chrono_literals;
namespace messaging = orvane::messaging;

namespace {

asio::awaitable<void> ready() { co_return; }

// Finishes one turn of the executor later than `ready`.
asio::awaitable<void> after_a_turn() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

asio::awaitable<void> failing() {
    throw std::runtime_error("failed");
    // Unreachable, but it makes this function a coroutine, so the exception is thrown when the
    // race awaits it and not while the arguments of first_of are built.
    co_return;
}

asio::awaitable<int> answer() { co_return 42; }

// Waits on a receiver whose sender stays: only cancellation ends it.
struct Pending {
    std::pair<messaging::OneshotSender<int>, messaging::OneshotReceiver<int>> channel = messaging::oneshot<int>();
    std::optional<messaging::RecvResult<int>> result;

    // Not a coroutine itself: it passes on the awaitable that fills `result`, so the Pending has
    // to outlive the race.
    asio::awaitable<void> wait() {
        return result_into(messaging::async_receive(channel.second, asio::use_awaitable), result);
    }
};

TEST(FirstOf, TheEarlierWinsAndTheOtherIsCancelledAndAwaited) {
    Pending first;
    EXPECT_EQ(run_awaitable(first_of(first.wait(), ready())), 1u);
    ASSERT_TRUE(first.result.has_value());
    EXPECT_EQ(first.result->error(), messaging::RecvError::Cancelled);

    Pending second;
    EXPECT_EQ(run_awaitable(first_of(ready(), second.wait())), 0u);
    ASSERT_TRUE(second.result.has_value());
    EXPECT_EQ(second.result->error(), messaging::RecvError::Cancelled);
}

// failing() ends a turn before after_a_turn(), yet the index is that of the one that succeeded: 1
// in the first race, 0 with the operands swapped.
TEST(FirstOf, AFailureLosesWhileTheOtherCanFinishAndPropagatesWhenBothFail) {
    EXPECT_EQ(run_awaitable(first_of(failing(), after_a_turn())), 1u);
    EXPECT_EQ(run_awaitable(first_of(after_a_turn(), failing())), 0u);
    EXPECT_ANY_THROW(run_awaitable(first_of(failing(), failing())));
}

TEST(FirstOf, ResultIntoKeepsTheWinnersValue) {
    std::optional<int> value;
    EXPECT_EQ(run_awaitable(first_of(result_into(answer(), value), after_a_turn())), 0u);
    EXPECT_EQ(value, 42);
}

TEST(FinishesWithin, InTimeOrCancelledAtTheTimeOut) {
    // A finished operation ends the wait at once, not at the time-out.
    std::optional<int> value;
    EXPECT_TRUE(run_awaitable(finishes_within(result_into(answer(), value), 24h)));
    EXPECT_EQ(value, 42);

    // The sender lives inside `pending`, so the 1 ms limit is what ends the receive.
    Pending pending;
    EXPECT_FALSE(run_awaitable(finishes_within(pending.wait(), 1ms)));
    ASSERT_TRUE(pending.result.has_value());
    EXPECT_EQ(pending.result->error(), messaging::RecvError::Cancelled);
}

}  // namespace
