#pragma once
// The cloud members of a logic context's `ov` object.
#include <memory>

#include "vesk/value.h"

namespace vesk {
class Context;
}

namespace ostrel::cloud {

class CloudRuntime;

// Puts `ov.cloud` (invoke) on the context's `ov` object; a context without one
// gets nothing.
vesk::Result<void> install_cloud_script_api(const vesk::Context& context, std::shared_ptr<const CloudRuntime> runtime);

}  // namespace ostrel::cloud
