// The least gate: reads the line and hands requests to the router. The
// capability check of the session gate is not part of this build.
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "least_handlers.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/router.h"

namespace orvane::control_runtime {
namespace {

using control::ControlError;
using control::ControlResponse;
using control::Json;

ControlResponse error_response(std::string code, std::string message) {
    return ControlResponse{"", std::nullopt, ControlError{std::move(code), std::move(message)}};
}

Json unsupported_capability() {
    return Json{{"supported", false}, {"reason", "not available in this build"}};
}

Json doctor_report() {
    Json capabilities = Json::object();
    for (const char* name : {"windows", "screenshot", "mouse", "keyboard", "keyboard_modifiers"})
        capabilities[name] = unsupported_capability();
    return Json{{"target", "app"},
                {"platform", "linux"},
                {"capabilities", std::move(capabilities)},
                {"coordinate_spaces", Json{{"window", "window_content_pixels"}}},
                {"declared", Json::array()}};
}

HandlerOutput not_in_this_build(std::string_view method) {
    return std::unexpected(fmt::format("(unsupported): {} is not available in this build", method));
}

}  // namespace

HandlerResult least_app_method(std::string_view method, std::optional<control::JsonValue>) {
    if (method == "app.doctor") return HandlerOutput(control::JsonValue(doctor_report()));
    if (method == "app.windows") return HandlerOutput(control::JsonValue(Json::array()));
    return not_in_this_build(method);
}

HandlerResult least_browser_method(std::string_view method, std::optional<control::JsonValue>) {
    return not_in_this_build(method);
}

ControlResponse control_session_gate(std::string_view line) {
    auto message = control::parse_control_message(line);
    if (!message) return error_response("bad_request", message.error().to_string());
    auto* request = std::get_if<control::ControlRequest>(&*message);
    if (!request) return error_response("unsupported", "the control socket takes requests");
    return control_router(std::move(*request));
}

}  // namespace orvane::control_runtime
