#pragma once
// `ov.host.getServiceEnv()` and `ov.host.toggleServiceEnv()` (both behind
// their Control-app routes, checked by the member wrapper).
//
// Threads: the worker thread of the calling context; the toggle blocks on the
// disk and holds the service-env file lock only while it changes the file.
#include <functional>
#include <string>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/app_context/service_env.h"

namespace orvane::logic {

// The script description {buildEnv, serviceEnv, nextLaunchEnv, available,
// canToggle}. canToggle: a prod build that can select prod and the other
// environment of the one it runs.
vesk::Result<vesk::Value> service_env_info(const vesk::Context& context, const app_context::ServiceEnvState& state);

// Asks the host to leave; an error text when the request itself failed.
using HostExitRequest = std::function<std::optional<std::string>()>;

// The toggle for `installed`: the switch (service_env_switch.h) under the
// file lock, then, with the lock released, the exit request; answers
// {state, exitRequested: true[, exitError]}. Errors: NotInitialized -> 4000,
// refusals -> 1002, file errors -> 1005, each with the switch's text.
vesk::Result<vesk::Value> toggle_service_env_answer(
    const vesk::Context& context,
    const std::expected<app_context::InstalledServiceEnv, app_context::ServiceEnvError>& installed,
    const HostExitRequest& request_exit);

// Registers both members; the toggle uses the installed state and the host's
// exit hook.
void register_service_env_operations();

}  // namespace orvane::logic
