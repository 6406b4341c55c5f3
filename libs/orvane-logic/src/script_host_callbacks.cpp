#include "orvane/logic/script_host_callbacks.h"

namespace orvane::logic {

ScriptHostCallbacks& script_host_callbacks() {
    static auto* callbacks = new ScriptHostCallbacks;  // read by detached threads until exit
    return *callbacks;
}

}  // namespace orvane::logic
