// Blocking on one coroutine: results and failures come back, the thread's
// context serves call after call and a task that waits the same way inside.
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/run_to_end.h"

namespace orvane::messaging {
namespace {

asio::awaitable<int> after_a_timer_and_the_pool(int value) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    auto doubled = co_await on_blocking_pool<int>([value] { return value * 2; });
    co_return doubled.value_or(-1);
}

asio::awaitable<std::string> failing() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("step failed");
}

asio::awaitable<void> nothing_back(int& ran) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    ++ran;
}

TEST(RunToEnd, OnThisThreadGivesResultsAndFailuresCallAfterCall) {
    const BlockingPool pool;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(run_to_end(after_a_timer_and_the_pool(i)), 2 * i);
    EXPECT_THROW(run_to_end(failing()), std::runtime_error);
    int ran = 0;
    run_to_end(nothing_back(ran));
    EXPECT_EQ(ran, 1);
    // The context is still good after a failure.
    EXPECT_EQ(run_to_end(after_a_timer_and_the_pool(4)), 8);
}

asio::awaitable<int> waits_inside() {
    // Blocks the context this task runs on with a second wait of the same kind.
    co_return run_to_end(after_a_timer_and_the_pool(5)) + 1;
}

TEST(RunToEnd, ATaskThatWaitsTheSameWayInsideGetsAContextOfItsOwn) {
    const BlockingPool pool;
    EXPECT_EQ(run_to_end(waits_inside()), 11);
}

TEST(RunToEnd, OnAnotherExecutorBlocksUntilTheTaskEnds) {
    const BlockingPool pool;
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    EXPECT_EQ(run_to_end(io.get_executor(), after_a_timer_and_the_pool(21)), 42);
    EXPECT_THROW(run_to_end(io.get_executor(), failing()), std::runtime_error);
    int ran = 0;
    run_to_end(io.get_executor(), nothing_back(ran));
    EXPECT_EQ(ran, 1);
    guard.reset();
    runner.join();
}

}  // namespace
}  // namespace orvane::messaging
