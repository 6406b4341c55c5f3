#pragma once
// The cloud members of a logic context's `ov` object.
#include <cstdint>
#include <memory>
#include <string_view>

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

// The sign-in's abort: none for an absent signal, else the script
// AbortSignal bridged (set at once when it is aborted).
CloudResult<std::shared_ptr<AbortSignal>> make_login_abort(const vesk::Context& context, const vesk::Value& signal);
// Calls `on_status` (when it is a function) with {phase, attempt} on this
// thread; its exception is the error, a returned promise is not awaited.
CloudResult<void> emit_auth_status(const vesk::Context& context, const vesk::Value& on_status, std::string_view phase,
                                   std::uint64_t attempt);

// Identity management is the home mini-app's only: E_NOT_FOUND "Home ovapp is
// not configured." (none, or only blanks), else E_PERMISSION_DENIED "This auth
// operation is only available to the home ovapp." for any other caller.
CloudResult<void> check_home_ovapp_caller(const CloudSession& session);

// Puts `ov.cloud` (invoke, upload) and `ov.auth` (list; the identities'
// activate and logout) on the context's `ov` object; a context without one
// gets nothing.
vesk::Result<void> install_cloud_script_api(const vesk::Context& context, std::shared_ptr<const CloudRuntime> runtime);

}  // namespace ostrel::cloud
