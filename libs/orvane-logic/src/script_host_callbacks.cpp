#include "orvane/logic/script_host_callbacks.h"

namespace orvane::logic {

ScriptHostCallbacks& script_host_callbacks() {
    static ScriptHostCallbacks callbacks;
    return callbacks;
}

}  // namespace orvane::logic
