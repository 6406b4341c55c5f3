#pragma once
// Abort signals of operation handles (compressVideo, downloadFile,
// uploadFile): a shape test when the options are read, and the binding that
// turns the signal's "abort" into a call of the handle's `cancel` and leaves
// the signal once the handle's `result` settles.
//
// A signal is any object with a boolean `aborted` and the functions
// `addEventListener` and `removeEventListener`; it need not be the runtime's
// AbortSignal. The abort listener swallows a rejection of what `cancel`
// returns, so an abort never leaves an unhandled rejection.
//
// Threads: the worker of the calling context.
#include <functional>
#include <optional>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::logic::fs {

// Nothing for an absent signal or one of the right shape; else the error
// named "Error", code E_INVALID_ARG, "signal must be an AbortSignal" (no bizCode).
std::expected<void, ApiError> check_abort_signal(const std::optional<vesk::Value>& signal);

// Binds `signal` to `handle`: an already aborted signal calls `cancel` at
// once and registers nothing; otherwise an "abort" listener (once) is added
// and removed again when `result` settles either way. The error is the first
// one a script operation raised.
vesk::Result<void> bind_abort_signal(const vesk::Context& context, const std::optional<vesk::Value>& signal,
                                     const vesk::Value& handle);

// bind_abort_signal for an operation that has already started its job: when
// the binding fails, `cancel_job` runs before the error is returned, so no
// job goes on that the script cannot reach.
vesk::Result<void> bind_abort_signal_or_cancel(const vesk::Context& context, const std::optional<vesk::Value>& signal,
                                               const vesk::Value& handle, const std::function<void()>& cancel_job);

}  // namespace orvane::logic::fs
