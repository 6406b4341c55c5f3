/*
 * Hands out a value-initialised ScriptHostCallbacksRef on each call, taking no arguments.
 */
#include "orvane/logic/script_host_callbacks.h"

namespace orvane::logic {

ScriptHostCallbacksRef script_host_callbacks() { return {}; }

}  // namespace orvane::logic
