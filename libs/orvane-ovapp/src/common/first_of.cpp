/*
 * Races two awaitables and reports which one won; the timeout helper is the same race against a
 * timer.
 */
#include "orvane/ovapp/common/first_of.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::ovapp {

asio::awaitable<std::size_t> first_of(asio::awaitable<void> first, asio::awaitable<void> second) {
    using namespace asio::experimental::awaitable_operators;
    // The loser is cancelled, and the await resumes only once it has ended too. A side that throws
    // does not win; the other is still awaited.
    auto winner = co_await (std::move(first) || std::move(second));
    co_return winner.index();
}

asio::awaitable<bool> finishes_within(asio::awaitable<void> operation, std::chrono::steady_clock::duration timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto winner = co_await first_of(std::move(operation), timer.async_wait(asio::use_awaitable));
    // Index 0 is the operation, 1 the timer.
    co_return winner == 0;
}

}  // namespace orvane::ovapp
