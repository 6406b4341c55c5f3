#include "cloud_function_operations.h"

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "ostrel/cloud/function_calls.h"

namespace ostrel::native {

namespace {

using orvane::control::Json;
using orvane::control::JsonValue;

std::string trimmed_member(const Json& data, const char* key) {
    if (!data.is_object() || !data.contains(key) || !data[key].is_string()) return {};
    return std::string(orvane::base::trim_white_space(data[key].get<std::string>()));
}

FunctionResult<JsonValue> as_result(ostrel::cloud::CloudResult<std::string> result) {
    if (!result) return std::unexpected(function_failure_of(result.error()));
    Json value = Json::parse(*result, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(FunctionFailure{"internal", std::nullopt, "Cloud service returned an unreadable result."});
    return JsonValue(std::move(value));
}

}  // namespace

FunctionFailure function_failure_of(const ostrel::cloud::ApiError& error) {
    const Json data = error.data ? Json::parse(*error.data, nullptr, false) : Json();
    std::string error_class = "failed";
    if (error.code == "E_INVALID_ARG") error_class = "usage";
    else if (error.code == "E_NOT_FOUND") error_class = "not_found";
    else if (error.code == "E_PERMISSION_DENIED") error_class = "permission";
    else if (error.code == "E_TIMEOUT") error_class = "timeout";
    else if (error.code == "E_NETWORK") error_class = "unavailable";
    else if (error.code == "E_NOT_SUPPORTED") error_class = "unsupported";
    else if (error.code == "E_INTERNAL") error_class = "internal";
    const std::string code = trimmed_member(data, "code");
    if (error_class == "permission" && trimmed_member(data, "kind") == "platform" && code == "DELEGATE_NOT_ALLOWED")
        error_class = "delegate_not_allowed";
    FunctionFailure failure{std::move(error_class), std::nullopt, error.message};
    if (!code.empty()) failure.code = code;
    return failure;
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
