#pragma once
// The cloud members of a logic context's `ov` object.
#include <memory>

#include "vesk/value.h"

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/cloud_calls.h"

namespace vesk {
class Context;
}

namespace ostrel::cloud {

class CloudRuntime;

// A call's options (deadlineMs, signal; onProgress is for uploads), read on
// the context's thread; the first failing key is the error.
CloudResult<CloudCallOptions> parse_cloud_call_options(const vesk::Context& context, const CloudRuntime& runtime,
                                                       const vesk::Value& options);
// With `upload`, an `onProgress` function is accepted and put in `on_progress`.
CloudResult<CloudCallOptions> parse_cloud_call_options(const vesk::Context& context, const CloudRuntime& runtime,
                                                       const vesk::Value& options, bool upload,
                                                       vesk::Value* on_progress);
// The payload's JSON text: numbers as doubles ("1.0"), strings written here,
// objects by the engine's own serialiser.
CloudResult<std::string> cloud_payload_to_json(const vesk::Value& payload);

// Puts `ov.cloud` (invoke, upload) on the context's `ov` object; a context without one
// gets nothing.
vesk::Result<void> install_cloud_script_api(const vesk::Context& context, std::shared_ptr<const CloudRuntime> runtime);

}  // namespace ostrel::cloud
