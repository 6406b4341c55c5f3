/*
 * Answers the script calls that describe the service environment, toggle it and make the host
 * leave. A toggle runs the switch first, then asks the host to exit, and finally describes the new
 * state with the same `service_env_info` that serves the plain query. The exit request is passed
 * in as a function, so the answer can be built with another one than the host's own.
 */
#include "app/service_env_members.h"

#include <algorithm>

#include "fs/worker_tasks.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/service_env_switch.h"
#include "orvane/platform/host_exit.h"
#include "orvane/service/native_runtime.h"

namespace orvane::logic {
namespace {

using app_context::ServiceEnv;
using app_context::ServiceEnvError;

bool selectable(const app_context::ServiceEnvState& state, ServiceEnv env) {
    return std::ranges::find(state.selectable_envs, env) != state.selectable_envs.end();
}

// Anything that is not Dev maps to Dev, so this is a true swap just as long as there are two
// environments.
ServiceEnv other(ServiceEnv env) { return env == ServiceEnv::Dev ? ServiceEnv::Prod : ServiceEnv::Dev; }

ApiError to_api_error(const ServiceEnvError& error) {
    switch (error.kind) {
        case ServiceEnvError::Kind::NotInitialized: return js_error_invalid_state(error.to_string());
        case ServiceEnvError::Kind::Invalid: return js_error_invalid_arg(error.to_string());
        // Leaves the switch for the internal error below, which also catches a kind without a case
        // here.
        case ServiceEnvError::Kind::Io: break;
    }
    return js_error_internal(error.to_string());
}

// Empty means the request went through. The toggle reports a text as `exitError`, while
// `host.exit` turns it into a failure.
std::optional<std::string> request_host_exit() {
    auto runtime = service::native_runtime();
    if (!runtime) return runtime.error().text;
    if (auto done = platform::request_host_exit(**runtime); !done) return platform::to_string(done.error());
    return std::nullopt;
}

}  // namespace

vesk::Result<vesk::Value> service_env_info(const vesk::Context& context, const app_context::ServiceEnvState& state) {
    auto info = context.new_object();
    auto text = [&](ServiceEnv env) { return context.string(app_context::to_string(env)); };
    auto available = context.new_array();
    for (std::uint32_t i = 0; i < state.selectable_envs.size(); ++i)
        if (auto done = available.set(i, text(state.selectable_envs[i])); !done) return std::unexpected(done.error());
    // A prod build running Dev with both environments selectable gives true, as the other one is
    // Prod. With Dev alone selectable it gives false, and so does a prod build running Prod that
    // lacks Dev.
    const bool can_toggle = state.build_env == ServiceEnv::Prod && selectable(state, ServiceEnv::Prod) &&
                            selectable(state, other(state.current_env));
    // The braced list needs one pair type, so the values must all be script values. `auto` copies
    // each pair, which is why moving `value` out is allowed.
    for (auto [name, value] : {std::pair{"buildEnv", text(state.build_env)},
                               std::pair{"serviceEnv", text(state.current_env)},
                               std::pair{"nextLaunchEnv", text(state.next_launch_env)},
                               std::pair{"available", available}, std::pair{"canToggle", context.boolean(can_toggle)}})
        if (auto done = info.set(name, std::move(value)); !done) return std::unexpected(done.error());
    return info;
}

vesk::Result<vesk::Value> toggle_service_env_answer(
    const vesk::Context& context,
    const std::expected<app_context::InstalledServiceEnv, app_context::ServiceEnvError>& installed,
    const HostExitRequest& request_exit) {
    // A failed lookup is passed in rather than handled by the caller, so it gets the same error
    // mapping as a refused switch.
    if (!installed) return std::unexpected(to_api_error(installed.error()));
    // The switch holds the file lock for its whole run and builds the new
    // state without taking it again; it is released when the switch returns.
    auto switched = toggle_service_env(*installed);
    if (!switched) return std::unexpected(to_api_error(switched.error()));
    // Asked only after the switch succeeded, so a refused toggle never makes the host leave. A
    // failed request does not fail the call, because the new environment is already stored by
    // then.
    const auto exit_error = request_exit();

    auto state = service_env_info(context, *switched);
    if (!state) return state;
    auto answer = context.new_object();
    if (auto done = answer.set("state", std::move(*state)); !done) return std::unexpected(done.error());
    if (auto done = answer.set("exitRequested", context.boolean(true)); !done) return std::unexpected(done.error());
    if (exit_error)
        if (auto done = answer.set("exitError", context.string(*exit_error)); !done)
            return std::unexpected(done.error());
    return answer;
}

void register_service_env_operations() {
    register_ov_operation("host.getServiceEnv", [](const vesk::CallInfo& call) {
        return service_env_info(call.context, app_context::service_env_snapshot());
    });
    // Runs directly on the worker and returns a plain object, unlike `host.exit` below, which goes
    // through `fs::promised_value`.
    register_ov_operation("host.toggleServiceEnv", [](const vesk::CallInfo& call) {
        return toggle_service_env_answer(call.context, app_context::installed_service_env(), request_host_exit);
    });
    // The window host's quit path: its message loop ends and the host leaves with code 0.
    register_ov_operation("host.exit", [](const vesk::CallInfo& call) {
        return fs::promised_value(call, [](const vesk::Context& context) -> vesk::Result<vesk::Value> {
            if (auto error = request_host_exit()) return std::unexpected(js_error_internal(*error));
            return context.undefined();
        });
    });
}

}  // namespace orvane::logic
