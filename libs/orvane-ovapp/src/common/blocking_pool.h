#pragma once
// The store's blocking work runs on the process's shared pool.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "orvane/messaging/blocking_pool.h"

namespace orvane::ovapp::detail {

using messaging::blocking_pool_stopping;
using messaging::post_blocking;

// Runs `job` on the pool and resumes the caller on its own executor: true once
// it ran, false when it was dropped without running or the wait was cancelled.
// Compiled once, so that a result type does not compile the channel's awaited
// receive again in every source that waits for the pool.
asio::awaitable<bool> run_on_blocking_pool(std::move_only_function<void()> job);

// Runs `job` on the pool and resumes the caller with the result; none when the
// job was dropped without running.
template <class R>
asio::awaitable<std::optional<R>> on_blocking_pool(std::move_only_function<R()> job) {
    // Shared: a cancelled wait leaves the job to finish into it.
    auto result = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> task = [job = std::move(job), result]() mutable { result->emplace(job()); };
    if (!co_await run_on_blocking_pool(std::move(task))) co_return std::nullopt;
    co_return std::move(*result);
}

}  // namespace orvane::ovapp::detail
