#include "least_handlers.h"

#include <fmt/format.h>

namespace orvane::control_runtime {

HandlerResult least_browser_method(std::string_view method, std::optional<control::JsonValue>) {
    return HandlerOutput(
        std::unexpected(method_error(MethodError::Kind::Unsupported, fmt::format("{} is not available in this build", method))));
}

}  // namespace orvane::control_runtime
