#pragma once
// A script object's own enumerable string keys, in property order (what
// Object.keys gives).
//
// Threads: the context's worker.
#include <string>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic {

vesk::Result<std::vector<std::string>> own_enumerable_keys(const vesk::Context& context, const vesk::Value& object);

}  // namespace orvane::logic
