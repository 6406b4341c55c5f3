#pragma once
// What the router answers for the browser. family while no handler of its is
// installed: "(unsupported): {method} is not available in this build".
#include <optional>
#include <string_view>

#include "orvane/control_runtime/router.h"

namespace orvane::control_runtime {

HandlerResult least_browser_method(std::string_view method, std::optional<control::JsonValue> params);

}  // namespace orvane::control_runtime
