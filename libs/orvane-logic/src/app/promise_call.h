#pragma once
// The frame of an `ov` member that settles a promise: the caller is resolved
// first and its failure rejects; otherwise `body(capability, caller)` starts
// the work, or gives the refusal that rejects the promise.
//
// Threads: the calling context's worker.
#include <expected>

#include <vesk/context.h>

#include "authorization/logic_route.h"
#include "orvane/logic/api_error.h"

namespace orvane::logic {

template <typename Body>
vesk::Result<vesk::Value> promise_call(const vesk::CallInfo& call, Body body) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    auto caller = caller_from_js_context(call.context);
    std::expected<void, ApiError> started =
        caller ? body(*capability, *caller) : std::expected<void, ApiError>(std::unexpected(std::move(caller.error())));
    if (!started) (void)capability->reject(std::move(started.error()));
    return capability->promise;
}

}  // namespace orvane::logic
