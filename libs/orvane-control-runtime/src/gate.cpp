// The session gate: reads one request line, admits a method only when the
// product declared the capability of its role, hands it to the router and
// records it as session activity.
#include "orvane/control_runtime/gate.h"

#include <algorithm>
#include <array>
#include <variant>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/control/start_handover.h"
#include "orvane/control_runtime/control_routes.h"
#include "orvane/control_runtime/control_sessions.h"

namespace orvane::control_runtime {
namespace {

using control::ControlResponse;

constexpr std::array<std::string_view, 5> kAdmittedAppMethods = {"app.doctor", "app.screenshot", "app.windows",
                                                                 "app.mouse", "app.keyboard"};
constexpr std::array<std::string_view, 3> kReadOnlyAppMethods = {"app.doctor", "app.screenshot", "app.windows"};
constexpr std::array<std::string_view, 10> kReadOnlyBrowserMethods = {
    "browser.tabs",       "browser.current",         "browser.query",      "browser.wait",
    "browser.wait_url",   "browser.wait_navigation", "browser.screenshot", "browser.ua.show",
    "browser.cookies.list", "browser.network.list"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view method) {
    return std::find(names.begin(), names.end(), method) != names.end();
}

std::string not_declared_by_product(std::string_view what) { return fmt::format("{} is not declared by this product", what); }

ControlActivityKind activity_kind(const ControlRoutes& routes, std::string_view ns, std::string_view method) {
    if ((ns == "app" && listed(kReadOnlyAppMethods, method)) ||
        (ns == "browser" && listed(kReadOnlyBrowserMethods, method)))
        return ControlActivityKind::ReadOnly;
    if (ns == "app" || ns == "browser" || ns == "desktop") return ControlActivityKind::Mutating;
    if (routes.is_extra_namespace(ns)) return ControlActivityKind::Extension;
    return ControlActivityKind::Mutating;
}

}  // namespace

std::string_view control_namespace(std::string_view method) { return method.substr(0, method.find('.')); }

std::optional<std::string> check_declared_capability(std::string_view method) {
    return check_declared_capability(method, app_context::installed_app_config());
}

std::optional<std::string> check_declared_capability(std::string_view method, const app_context::AppConfig* config) {
    const std::string_view ns = control_namespace(method);
    if (!config) return "this product has no configuration to declare capabilities in";
    if (!config->capabilities) return not_declared_by_product(ns);
    const auto& declared = *config->capabilities;
    if (ns == "desktop") return declared.computer_use ? std::nullopt : std::optional(not_declared_by_product("computerUse"));
    if (ns == "browser") return declared.browser_use ? std::nullopt : std::optional(not_declared_by_product("browserUse"));
    if (ns == "app") {
        if (!listed(kAdmittedAppMethods, method)) return fmt::format("{} is not exposed by product control", method);
        return declared.app_use || declared.computer_use ? std::nullopt
                                                          : std::optional(not_declared_by_product("appUse"));
    }
    if (ns == "ovapp") return fmt::format("{} is available only through a development session", method);
    return not_declared_by_product(ns);
}

ControlResponse control_error_response(std::string id, std::string code, std::string message) {
    return ControlResponse{std::move(id), std::nullopt, control::ControlError{std::move(code), std::move(message)}};
}

ControlResponse control_session_gate(ControlRoutes& routes, ControlSessions& sessions, std::string_view line) {
    auto message = control::parse_control_message(line);
    if (!message) return control_error_response("", "bad_request", message.error().to_string());
    auto* request = std::get_if<control::ControlRequest>(&*message);
    if (!request) return control_error_response("", "unsupported", "the control socket takes requests");

    const std::string method = request->method;
    const auto received = sessions.clock().now();
    // A second start of the host is the person's own, not an assistant's: it
    // needs no declared capability and starts no control session.
    const bool untracked = method == "echo" || method == control::kStartHandOverMethod;
    const std::string_view ns = control_namespace(method);
    std::optional<std::string> refusal;
    if (!untracked && !routes.is_extra_namespace(ns)) refusal = check_declared_capability(method);
    ControlResponse response = refusal ? control_error_response(request->id, "not_declared", std::move(*refusal))
                                       : routes.route(std::move(*request));
    if (!untracked) {
        std::optional<std::string> code;
        if (response.error) code = response.error->code;
        sessions.record_activity(method, std::string(ns), std::move(code), received, activity_kind(routes, ns, method));
    }
    return response;
}

}  // namespace orvane::control_runtime
