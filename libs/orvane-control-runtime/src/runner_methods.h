#pragma once
// The router's own method groups (names under "ovapp.nav." and "runner.").
#include <optional>
#include <string_view>

#include "orvane/control_runtime/router.h"
#include "orvane/control_runtime/runner_services.h"

namespace orvane::control_runtime {

HandlerOutput serve_navigation_method(const RunnerServices& services, std::string_view method, const std::optional<control::JsonValue>& params);
HandlerOutput serve_runner_method(const RunnerServices& services, std::string_view method, const std::optional<control::JsonValue>& params);

}  // namespace orvane::control_runtime
