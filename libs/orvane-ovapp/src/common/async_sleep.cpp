/*
 * Suspends the awaiting coroutine on a steady timer made for each call, so no thread is blocked
 * and wall clock changes have no effect.
 */
#include "common/async_sleep.h"

#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::ovapp {

asio::awaitable<void> async_sleep(std::chrono::steady_clock::duration duration) {
    // The timer lives in the coroutine frame and so outlasts the wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> async_sleep_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> async_pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    std::error_code ignored;
    // The error lands in a local that nobody reads, so cancellation resumes the caller normally
    // instead of throwing.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace orvane::ovapp
