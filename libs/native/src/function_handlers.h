#pragma once
// The host's "function" control namespace: list, describe, invoke and upload
// to the cloud functions a target mini-app exposes to delegates, for the
// command line and for the agent tools. The handler checks the request,
// finds the function's effect, runs the consent step and reports every
// failure as "(class): …" text; the cloud operations themselves come from the
// cloud client through FunctionOperations.
//
// Threads: the handler blocks its caller until the operation (and any
// consent prompt) has finished.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control/messages.h"
#include "orvane/control_runtime/router.h"

namespace ostrel::native {

// A failed cloud operation: its class ("usage", "not_found", "permission",
// "delegate_not_allowed", "timeout", "unavailable", "unsupported",
// "internal", "failed"), the service's code when it gave one, and the text.
struct FunctionFailure {
    std::string error_class;
    std::optional<std::string> code;
    std::string message;
};

template <class T>
using FunctionResult = std::expected<T, FunctionFailure>;

// The cloud operations, each run to completion before it returns. The target
// id is trimmed and not empty, the payload compact JSON text.
struct FunctionOperations {
    // The target's delegate manifest ({"functions": [...], "upload": ...}).
    std::function<FunctionResult<orvane::control::JsonValue>(const std::string& target)> manifest;
    // One entry of it; "upload" names the upload entry.
    std::function<FunctionResult<orvane::control::JsonValue>(const std::string& target, const std::string& name)>
        describe;
    std::function<FunctionResult<orvane::control::JsonValue>(const std::string& target, const std::string& name,
                                                             const std::string& payload)>
        invoke;
    std::function<FunctionResult<orvane::control::JsonValue>(const std::string& target, const std::string& file,
                                                             const std::string& payload)>
        upload;
};

// Installs the cloud client's operations; until then each fails with class
// unsupported and "Cloud functions are not available in this build.".
void install_function_operations(FunctionOperations operations);

// "(permission): Authentication required. Sign in from the app, then retry."
// for the code NO_SESSION; else "(class): code: message", "(class): code" or
// "(class): message".
std::string function_error_text(const FunctionFailure& failure);

orvane::control_runtime::HandlerResult handle_function_namespace(std::string_view method,
                                                                std::optional<orvane::control::JsonValue> params);

}  // namespace ostrel::native
