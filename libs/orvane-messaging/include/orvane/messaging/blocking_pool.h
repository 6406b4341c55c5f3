#pragma once
// The process's pool for blocking work (transfers, hashing, extraction, key
// derivation), so that none of it runs on an async runtime's or a UI thread.
// Eight threads named "ostrel-blocking", started on first use and stopped by
// the host before main returns (or, when nobody stopped them, during static
// destruction). A job posted to a stopped pool is dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

namespace orvane::messaging {

// Queues `job` on the pool.
void post_blocking(std::move_only_function<void()> job);

// True once the process is ending: long jobs stop early.
bool blocking_pool_stopping();

// Stops the pool: queued jobs are dropped (their awaiting callers get none),
// running ones get `grace` to return and the threads are joined. False when a
// job outlasted the grace (its thread is left running); later calls wait for
// the stop that is under way, or return at once when it is done.
bool stop_blocking_pool(std::chrono::milliseconds grace);

// Runs `job` on the pool and resumes the caller on its own executor: true once
// it ran, false when it was dropped without running or the wait was cancelled.
// Compiled once, so that a result type does not compile the channel's awaited
// receive again in every source that waits for the pool.
asio::awaitable<bool> run_on_blocking_pool(std::move_only_function<void()> job);

// Runs `job` on the pool and resumes the caller on its own executor with the
// result; none when the job was dropped without running.
template <class R>
asio::awaitable<std::optional<R>> on_blocking_pool(std::move_only_function<R()> job) {
    // Shared: a cancelled wait leaves the job to finish into it.
    auto result = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> task = [job = std::move(job), result]() mutable { result->emplace(job()); };
    if (!co_await run_on_blocking_pool(std::move(task))) co_return std::nullopt;
    co_return std::move(*result);
}

}  // namespace orvane::messaging
