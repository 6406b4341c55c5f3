#pragma once
// The process's pool for blocking work (transfers, hashing, extraction, key
// derivation), so that none of it runs on an async runtime's or a UI thread.
// Eight threads named "ostrel-blocking", started on first use and stopped by
// the host before main returns (or, when nobody stopped them, during static
// destruction). A job posted to a stopped pool is dropped.
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"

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

// Runs `job` on the pool and resumes the caller on its own executor with the
// result; none when the job was dropped without running.
template <class R>
asio::awaitable<std::optional<R>> on_blocking_pool(std::move_only_function<R()> job) {
    auto channel = oneshot<R>();
    auto receiver = std::move(channel.second);
    std::move_only_function<void()> task = [job = std::move(job), sender = std::move(channel.first)]() mutable {
        (void)sender.send(job());
    };
    post_blocking(std::move(task));
    auto result = co_await async_receive(receiver, asio::use_awaitable);
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
}

}  // namespace orvane::messaging
