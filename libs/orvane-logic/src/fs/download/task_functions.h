#pragma once
// Script functions of transfer task objects whose bodies are coroutines on
// the calling worker: each call makes a promise and starts the coroutine
// that settles it.
//
// Threads: the worker of the context.
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <vesk/async.h>
#include <vesk/context.h>

#include "orvane/logic/api_error.h"

namespace orvane::logic::fs {

// `start` (PromiseCapability) → asio::awaitable<void>; it must only call a
// coroutine function with what it captured, so nothing is read from the
// lambda once the coroutine runs.
template <class Start>
vesk::Value promise_function(const vesk::Context& context, std::string_view name, Start start) {
    return context.new_function(name, 0, [start = std::move(start)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto capability = call.context.new_promise();
        if (!capability) return std::unexpected(std::move(capability.error()));
        if (!vesk::spawn_tracked(call.context, start(*capability)))
            (void)capability->reject(js_error_internal("the script context is closing"));
        return capability->promise;
    });
}

// Settles `capability` with `value` or its error.
inline void settle_capability(const vesk::PromiseCapability& capability, const vesk::Result<vesk::Value>& value) {
    if (value) (void)capability.resolve(*value);
    else (void)capability.reject(value.error());
}

// Tracked tasks of the calling context: its teardown waits for them. The
// context outlives every script call that could start one.
inline std::function<void(asio::awaitable<void>)> tracked_spawner(const vesk::Context& context) {
    return [raw = context.js_context()](asio::awaitable<void> task) {
        if (const auto owner = vesk::Context::from(raw)) (void)vesk::spawn_tracked(owner, std::move(task));
    };
}

// The context of a settling coroutine; none once it is gone.
inline std::optional<vesk::Context> capability_context(const vesk::PromiseCapability& capability) {
    auto context = vesk::Context::from(capability.promise.js_context());
    if (!context) return std::nullopt;
    return context;
}

}  // namespace orvane::logic::fs
