#pragma once
// The router's own method groups (names under "ovapp.nav." and "runner.").
#include <optional>
#include <string_view>

#include "orvane/control_runtime/router.h"

namespace orvane::control_runtime {

HandlerOutput serve_navigation_method(std::string_view method, const std::optional<control::JsonValue>& params);
HandlerOutput serve_runner_method(std::string_view method, const std::optional<control::JsonValue>& params);

}  // namespace orvane::control_runtime
