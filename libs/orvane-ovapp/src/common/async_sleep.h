#pragma once
// Coroutine pauses on the awaiting coroutine's own executor. Compiled once:
// a timer's wait costs hundreds of instantiated functions in every source
// that writes one.
#include <chrono>

#include <asio/awaitable.hpp>

namespace orvane::ovapp {

// Ends after `duration`; a cancelled pause ends in its error.
asio::awaitable<void> async_sleep(std::chrono::steady_clock::duration duration);

// Ends at `deadline`; a cancelled pause ends in its error.
asio::awaitable<void> async_sleep_until(std::chrono::steady_clock::time_point deadline);

// Ends after `duration`, or early and without an error when cancelled.
asio::awaitable<void> async_pause(std::chrono::steady_clock::duration duration);

}  // namespace orvane::ovapp
