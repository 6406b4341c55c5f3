/*
 * Serves the function.* control methods by checking the params, calling the installed cloud
 * operations and turning failures into error text. handle_function_namespace reads the params into
 * Args and picks the path of the method: list and info go straight to an operation, while invoke
 * and upload first look up the effect through describe and pass the consent step. The operations
 * live in a mutex-guarded global and have to be installed before a call can succeed. Their
 * failures stay FunctionFailure values until function_error_text formats them.
 */
#include "function_handlers.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "ostrel/agent/tools.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/consent.h"
#include "ostrel/cloud/delegate_manifest.h"

namespace ostrel::native {
namespace {

using orvane::control::Json;
using orvane::control::JsonValue;
using orvane::control_runtime::HandlerOutput;
using orvane::control_runtime::method_error;
using orvane::control_runtime::MethodError;
using ostrel::cloud::FunctionEffect;

std::mutex g_operations_mutex;
FunctionOperations g_operations;

// Returns a copy, so the lock is not held while an operation blocks, and a later install does not
// disturb a call already running.
FunctionOperations installed_operations() {
    std::lock_guard lock(g_operations_mutex);
    return g_operations;
}

FunctionFailure failure(std::string error_class, std::string message) {
    return FunctionFailure{std::move(error_class), std::nullopt, std::move(message)};
}

FunctionFailure not_available() { return failure("unsupported", "Cloud functions are not available in this build."); }

// The trimmed target id, with the cloud client there to call.
FunctionResult<std::string> checked_target(const std::string& app) {
    // The id is checked before the runtime, so a blank one is a usage error even without a cloud
    // client.
    std::string target(orvane::base::trim_white_space(app));
    if (target.empty()) return std::unexpected(failure("usage", "Target ovapp id is required and cannot be empty."));
    if (!ostrel::cloud::installed_cloud_runtime())
        return std::unexpected(failure("unsupported", "Cloud is not initialized."));
    return target;
}

FunctionResult<std::string> checked_name(const std::string& name) {
    std::string trimmed(orvane::base::trim_white_space(name));
    if (trimmed.empty()) return std::unexpected(failure("usage", "Cloud function name cannot be empty."));
    return trimmed;
}

// Serves function.info and the effect lookup of invoke and upload. The checks run in the order
// target, name, operation, and the first failure is returned.
FunctionResult<JsonValue> describe_function(const std::string& app, const std::string& name) {
    auto target = checked_target(app);
    if (!target) return std::unexpected(std::move(target.error()));
    auto trimmed = checked_name(name);
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    const auto operations = installed_operations();
    if (!operations.describe) return std::unexpected(not_available());
    return operations.describe(*target, *trimmed);
}

// The manifest's effect of the function; Unknown when it is not listed.
std::expected<FunctionEffect, std::string> function_effect_of(const std::string& app, const std::string& name) {
    auto entry = describe_function(app, name);
    if (!entry) {
        // Only "not_found" is softened: the call goes on to the consent step with effect Unknown.
        // Another failure, such as a missing operation with class "unsupported", ends the call.
        if (entry.error().error_class == "not_found") return FunctionEffect::Unknown;
        return std::unexpected(function_error_text(entry.error()));
    }
    const Json& value = entry->get();
    if (value.is_object() && value.contains("effect") && value["effect"].is_string())
        return ostrel::cloud::parse_function_effect(value["effect"].get<std::string>()).value_or(FunctionEffect::Unknown);
    return FunctionEffect::Unknown;
}

struct Args {
    std::string app;
    std::string name;  // info, invoke; "file" for upload
    Json payload;      // null when absent
};

// The method's params record: `app` first, then its other fields.
std::expected<Args, std::string> read_args(std::string_view method, const Json& params) {
    // Refuses an absent, non-string or empty app. A blank one such as "  " gets through and is
    // refused by checked_target, which trims.
    if (!params.is_object() || !params.contains("app") || !params["app"].is_string() ||
        params["app"].get<std::string>().empty())
        return std::unexpected(std::string("(usage): --app is required and cannot be empty"));
    Args args{params["app"].get<std::string>(), {}, nullptr};
    // The field the method requires besides app; null for function.list, which needs none.
    const char* field = method == "function.upload" ? "file" : method == "function.list" ? nullptr : "name";
    if (field) {
        if (!params.contains(field))
            return std::unexpected(fmt::format("(usage): invalid args for {}: missing field `{}`", method, field));
        if (!params[field].is_string())
            return std::unexpected(
                fmt::format("(usage): invalid args for {}: invalid type for `{}`, expected a string", method, field));
        args.name = params[field].get<std::string>();
    }
    if (params.contains("payload")) args.payload = params["payload"];
    return args;
}

// A null payload gives the text "null". dump throws when a string holds invalid UTF-8, and that
// becomes a usage error instead of escaping the handler.
std::expected<std::string, std::string> payload_text(const Json& payload) {
    try {
        return payload.dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(fmt::format("(usage): payload is not valid JSON: {}", error.what()));
    }
}

HandlerOutput answer(FunctionResult<JsonValue> result) {
    if (!result) return std::unexpected(method_error(function_error_text(result.error())));
    return std::move(*result);
}

HandlerOutput list_functions(const Args& args) {
    auto target = checked_target(args.app);
    if (!target) return std::unexpected(method_error(function_error_text(target.error())));
    const auto operations = installed_operations();
    if (!operations.manifest) return std::unexpected(method_error(function_error_text(not_available())));
    auto manifest = operations.manifest(*target);
    if (!manifest) return std::unexpected(method_error(function_error_text(manifest.error())));
    const Json& value = manifest->get();
    // Builds a fresh reply from app, functions and upload. A manifest without a functions array
    // gives [], and a null upload is left out, so clients can rely on functions being an array.
    Json out = Json::object();
    out["app"] = *target;
    out["functions"] = value.is_object() && value.contains("functions") && value["functions"].is_array()
                           ? value["functions"]
                           : Json::array();
    if (value.is_object() && value.contains("upload") && !value["upload"].is_null()) out["upload"] = value["upload"];
    return JsonValue(std::move(out));
}

// Invoke and upload: the payload, the effect and the consent first, then the
// checks and the call.
HandlerOutput call_function(const Args& args, bool upload) {
    // An agent's call (its mode decided beforehand) may hand over only what
    // the browser's file uploads may: never a key or an app's data.
    if (upload && ostrel::cloud::thread_consent_mode().mode != ostrel::cloud::ConsentModeKind::Ask)
        if (auto problem = ostrel::agent::home_upload_problem(args.name))
            return std::unexpected(method_error(MethodError::Kind::Permission, *problem));
    // Serialised before the consent step, so the user is not asked about a call whose payload
    // cannot be sent.
    auto payload = payload_text(args.payload);
    if (!payload) return std::unexpected(method_error(std::move(payload.error())));
    // For an upload args.name holds the file path, so the effect and the consent are looked up
    // under the manifest's entry name "upload".
    const std::string consent_name = upload ? std::string("upload") : args.name;
    auto effect = function_effect_of(args.app, consent_name);
    if (!effect) return std::unexpected(method_error(std::move(effect.error())));
    // Without consent the handler returns here, before the invoke or upload operation is reached.
    if (auto consent = ostrel::cloud::require_consent(args.app, consent_name, *effect); !consent)
        return std::unexpected(method_error(std::move(consent.error().text)));
    // function_effect_of made this check already, but a prompt may have waited for the user since;
    // a runtime gone meanwhile is reported here. The operations are also fetched after the prompt.
    auto target = checked_target(args.app);
    if (!target) return std::unexpected(method_error(function_error_text(target.error())));
    const auto operations = installed_operations();
    if (upload) {
        if (!operations.upload) return std::unexpected(method_error(function_error_text(not_available())));
        return answer(operations.upload(*target, args.name, *payload));
    }
    auto name = checked_name(args.name);
    if (!name) return std::unexpected(method_error(function_error_text(name.error())));
    if (!operations.invoke) return std::unexpected(method_error(function_error_text(not_available())));
    return answer(operations.invoke(*target, *name, *payload));
}

}  // namespace

// Replaces the whole set at once; a member left empty makes its method answer with not_available.
void install_function_operations(FunctionOperations operations) {
    std::lock_guard lock(g_operations_mutex);
    g_operations = std::move(operations);
}

// Class "failed", code " E42 " and message "No row" give "(failed): E42: No row". Code and message
// are trimmed first, so a blank code counts as none. NO_SESSION overrides both class and message.
std::string function_error_text(const FunctionFailure& failure) {
    const std::string code = failure.code ? std::string(orvane::base::trim_white_space(*failure.code)) : std::string();
    if (code == "NO_SESSION") return "(permission): Authentication required. Sign in from the app, then retry.";
    const std::string message(orvane::base::trim_white_space(failure.message));
    if (!code.empty() && !message.empty()) return fmt::format("({}): {}: {}", failure.error_class, code, message);
    if (!code.empty()) return fmt::format("({}): {}", failure.error_class, code);
    return fmt::format("({}): {}", failure.error_class, message);
}

orvane::control_runtime::HandlerResult handle_function_namespace(std::string_view method,
                                                                std::optional<JsonValue> params) {
    // nullopt marks a method outside this namespace, whereas an unknown name under "function." is
    // an error.
    if (!method.starts_with("function.")) return std::nullopt;
    if (method != "function.list" && method != "function.info" && method != "function.invoke" &&
        method != "function.upload")
        return HandlerOutput(std::unexpected(method_error(fmt::format("unknown function handler: {}", method))));
    // Missing params count as an empty object, so read_args answers with the --app usage error.
    const Json given = params ? params->get() : Json::object();
    auto args = read_args(method, given);
    if (!args) return HandlerOutput(std::unexpected(method_error(std::move(args.error()))));
    if (method == "function.list") return list_functions(*args);
    if (method == "function.info") return answer(describe_function(args->app, args->name));
    return call_function(*args, method == "function.upload");
}

}  // namespace ostrel::native
