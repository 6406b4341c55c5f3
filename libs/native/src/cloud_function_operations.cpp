/*
 * Binds the handler's function operations to the cloud client. Each operation passes its arguments
 * to one cloud call and as_result turns the reply text into JSON, or the error into a
 * FunctionFailure by way of function_failure_of. The operations capture nothing and share no
 * state.
 */
#include "cloud_function_operations.h"

#include <nlohmann/json.hpp>

#include "ostrel/cloud/call_failure.h"
#include "ostrel/cloud/function_calls.h"

namespace ostrel::native {

namespace {

using orvane::control::Json;
using orvane::control::JsonValue;

FunctionResult<JsonValue> as_result(ostrel::cloud::CloudResult<std::string> result) {
    if (!result) return std::unexpected(function_failure_of(result.error()));
    // Parsing without exceptions gives a discarded value for malformed text, which becomes an
    // "internal" failure with no service code.
    Json value = Json::parse(*result, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(FunctionFailure{"internal", std::nullopt, "Cloud service returned an unreadable result."});
    return JsonValue(std::move(value));
}

}  // namespace

// The class and the code come from the classified failure, while the message is taken unchanged
// from the original error.
FunctionFailure function_failure_of(const ostrel::cloud::ApiError& error) {
    auto failure = ostrel::cloud::read_cloud_call_failure(error);
    return FunctionFailure{std::string(ostrel::cloud::cloud_error_code_name(failure.failure_class)),
                           std::move(failure.code), error.message};
}

FunctionOperations cloud_function_operations() {
    FunctionOperations operations;
    operations.manifest = [](const std::string& target) { return as_result(ostrel::cloud::function_manifest(target)); };
    operations.describe = [](const std::string& target, const std::string& name) {
        return as_result(ostrel::cloud::function_entry(target, name));
    };
    operations.invoke = [](const std::string& target, const std::string& name, const std::string& payload) {
        return as_result(ostrel::cloud::function_invoke(target, name, payload));
    };
    operations.upload = [](const std::string& target, const std::string& file, const std::string& payload) {
        return as_result(ostrel::cloud::function_upload(target, file, payload));
    };
    return operations;
}

}  // namespace ostrel::native
