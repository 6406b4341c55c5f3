#pragma once
// What the router answers for the app. and browser. families while no handler
// of theirs is installed: the two diagnostics that need no window system, and
// "(unsupported): {method} is not available in this build" for the rest.
#include <optional>
#include <string_view>

#include "orvane/control_runtime/router.h"

namespace orvane::control_runtime {

HandlerResult least_app_method(std::string_view method, std::optional<control::JsonValue> params);
HandlerResult least_browser_method(std::string_view method, std::optional<control::JsonValue> params);

}  // namespace orvane::control_runtime
