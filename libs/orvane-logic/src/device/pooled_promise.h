#pragma once
// A promise whose blocking work runs on the blocking pool: the job runs
// there, and `finish` builds the script result on the calling worker once it
// is done. A worker that went away meanwhile drops the result; the job
// itself always runs to its end.
//
// Threads: start on the worker of `context`; the job on the pool.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <vesk/async.h>
#include <vesk/context.h>

#include "orvane/logic/api_error.h"
#include "orvane/messaging/blocking_pool.h"

namespace orvane::logic::device {

template <typename R>
using PoolFinish = std::move_only_function<vesk::Result<vesk::Value>(const vesk::Context&, R)>;

// A job that fails inside rejects with `failure_prefix` before the failure's
// text ("blocking task panicked", "the blocking job was dropped").
template <typename R>
asio::awaitable<void> settle_after_pool(vesk::PromiseCapability capability, std::move_only_function<R()> job,
                                        PoolFinish<R> finish, std::string failure_prefix = {}) {
    // A job that throws fails its own call, not the pool thread or the worker.
    std::move_only_function<std::optional<R>()> guarded = [job = std::move(job)]() mutable -> std::optional<R> {
        try {
            return std::optional<R>(job());
        } catch (...) {
            return std::nullopt;
        }
    };
    auto result = co_await messaging::on_blocking_pool<std::optional<R>>(std::move(guarded));
    const auto context = vesk::Context::from(capability.promise.js_context());
    if (!context) co_return;
    if (!result || !*result) {
        (void)capability.reject(
            js_error_internal(failure_prefix + (result ? "blocking task panicked" : "the blocking job was dropped")));
        co_return;
    }
    auto value = finish(context, std::move(**result));
    if (value) (void)capability.resolve(*value);
    else (void)capability.reject(value.error());
}

// Starts the job for `capability`, or rejects it when the context is closing.
template <typename R>
void run_pooled(const vesk::Context& context, const vesk::PromiseCapability& capability,
                std::move_only_function<R()> job, PoolFinish<R> finish, std::string failure_prefix = {}) {
    if (!vesk::spawn_tracked(context, settle_after_pool<R>(capability, std::move(job), std::move(finish),
                                                           std::move(failure_prefix))))
        (void)capability.reject(js_error_internal("the script context is closing"));
}

}  // namespace orvane::logic::device
