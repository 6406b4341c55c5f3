#pragma once
// Racing two awaited operations: the first to finish wins, the other is
// cancelled and awaited. The race is compiled once here; each caller only
// erases its result type with `result_into` (an `||` per pair of result
// types costs seconds of compile time in every file that writes one).
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

namespace orvane::messaging {

// 0 when `first` finished first, 1 when `second` did. An operation that ends
// in an exception loses while the other can still finish; when both do, the
// exception propagates.
asio::awaitable<std::size_t> first_of(asio::awaitable<void> first, asio::awaitable<void> second);

// Whether `operation` finished before `timeout` elapsed; it is cancelled at
// the time-out.
asio::awaitable<bool> finishes_within(asio::awaitable<void> operation, std::chrono::steady_clock::duration timeout);

// `operation` with its result stored in `out`, for the races above. `out` is
// set only when the operation finished.
template <class T>
asio::awaitable<void> result_into(asio::awaitable<T> operation, std::optional<T>& out) {
    out.emplace(co_await std::move(operation));
}

}  // namespace orvane::messaging
