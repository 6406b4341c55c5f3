#pragma once
// Promises of `ov` members whose bodies run as tasks of the calling worker.
//
// Threads: the worker thread of the calling context.
#include <functional>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::fs {

// Settles the promise; call it once, on the worker.
using Settle = std::move_only_function<void(vesk::Result<vesk::Value>)>;
using TaskBody = std::move_only_function<void(const vesk::Context&, Settle)>;

// A new promise, returned now; `body` starts as a task of its own on the
// worker's loop and settles it (at once or later).
vesk::Result<vesk::Value> promised(const vesk::CallInfo& call, TaskBody body);

// The same for a body that settles by its result, at once.
vesk::Result<vesk::Value> promised_value(const vesk::CallInfo& call,
                                         std::move_only_function<vesk::Result<vesk::Value>(const vesk::Context&)> body);

}  // namespace orvane::logic::fs
