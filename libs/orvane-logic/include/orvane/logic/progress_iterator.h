#pragma once
// Task objects of long-running script calls: the result promise, the
// producer's control methods and a `progress` stream with exactly one consumer.
//
// Threads: the context's worker thread only.
#include <span>
#include <string_view>

#include "vesk/vesk.h"

namespace orvane::logic {

// The one-consumer error's message (code "E_INVALID_STATE", no data).
inline constexpr std::string_view kProgressOneConsumerMessage =
    "Task progress has one consumer; create a single observer and share its state";

// Builds {result, <control methods in order>, progress} from the producer's
// iterator object (its `next`/`return` stay, the control methods move off it)
// and its result promise. `progress[Symbol.asyncIterator]` returns `iterator`
// on the first call and throws the one-consumer error on every later call.
// Fails with the error of the first property operation that failed.
vesk::Result<vesk::Value> make_progress_async_iterator(const vesk::Context& context,
                                                       const vesk::Value& iterator,
                                                       const vesk::Value& result,
                                                       std::span<const std::string_view> control_methods);

}  // namespace orvane::logic
