#pragma once
// The host's own calls on a target mini-app's cloud functions, for the
// command line's `function` command and the agent tools: the target's
// delegate manifest, one entry of it, an invoke and an upload. Each runs to
// completion on a thread and runtime of its own while the caller waits, bound
// to the tenant that was active when it started.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/host_adapter.h"

namespace ostrel::cloud {

class CloudRuntime;

// The host's session with the trimmed target as the worker called:
// E_INVALID_ARG "Quennet ovappId cannot be empty.", E_NOT_FOUND "orvaneId is
// not configured for the current host app", E_INTERNAL "platform is not
// initialized".
CloudResult<CloudSession> functions_target_session(std::string_view target);

// GET <functions endpoint>/_quennet/well_known for the session's worker with
// the signed-in session's bearer, one refresh after a 401; the validated
// manifest as JSON text (entries left out are logged).
asio::awaitable<CloudResult<std::string>> load_function_manifest(std::shared_ptr<const CloudRuntime> runtime,
                                                                 CloudSession session);

// The entry of `name` (trimmed; "upload" is the upload entry) of a manifest
// load_function_manifest gave: E_NOT_FOUND "Cloud function '{}' is not
// available to delegates." or "Cloud upload is not available to delegates."
// with data {"function": name}.
CloudResult<std::string> find_function_entry(std::string_view manifest, std::string_view name);

// Runs `operation` on a fresh thread and runtime and waits for it. A change of
// the active tenant before, during or after a success: E_ABORT "Cloud tenant
// changed; discard the previous operation.".
CloudResult<std::string> run_function_call(std::shared_ptr<const CloudRuntime> runtime,
                                           std::function<asio::awaitable<CloudResult<std::string>>()> operation);

// The operations of the `function` namespace over the installed runtime
// (E_NOT_SUPPORTED "Cloud is not initialized." without one). Results are
// JSON text.
CloudResult<std::string> function_manifest(std::string_view target);
CloudResult<std::string> function_entry(std::string_view target, std::string_view name);
CloudResult<std::string> function_invoke(std::string_view target, std::string_view name, std::string payload);
CloudResult<std::string> function_upload(std::string_view target, std::string_view file, std::string payload);

}  // namespace ostrel::cloud
