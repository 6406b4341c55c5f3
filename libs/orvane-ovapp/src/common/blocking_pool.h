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
using messaging::on_blocking_pool;
using messaging::post_blocking;
using messaging::run_on_blocking_pool;

// on_blocking_pool without a coroutine of its own per result type:
//   auto run = pooled<R>(job);
//   if (co_await std::move(run.ran)) use(**run.result);
// `ran` is false when the job was dropped without running or the wait was
// cancelled; `result` holds the job's result once it ran.
template <class R>
struct Pooled {
    std::shared_ptr<std::optional<R>> result;
    asio::awaitable<bool> ran;
};

template <class R, class Job>
Pooled<R> pooled(Job job) {
    // Shared: a cancelled wait leaves the job to finish into it.
    auto result = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> task = [job = std::move(job), result]() mutable { result->emplace(job()); };
    return {result, run_on_blocking_pool(std::move(task))};
}

}  // namespace orvane::ovapp::detail
