#pragma once
// The session gate: the control server's request handler. It reads one line,
// refuses what is not a request, admits a method only when the product
// declared the capability of its role, hands it to the router, and records
// every answered request except "echo" and a second start's hand-over
// ("host.activate") as session activity (control_sessions.h).
//
// Roles and the capability each needs (read from the host configuration's
// `capabilities` at every request; computerUse implies appUse):
//   app.      appUse or computerUse; only app.doctor, app.screenshot,
//             app.windows, app.mouse and app.keyboard are exposed
//   browser.  browserUse
//   desktop.  computerUse
// "echo", "host.activate" and registered extra namespaces need none; ovapp. is refused (it is
// served only through a development session), every other namespace too.
//
// Threads: any thread, several at once; the gate keeps no state of its own.
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control/messages.h"

namespace orvane::app_context {
struct AppConfig;
}

namespace orvane::control_runtime {

class ControlRoutes;
class ControlSessions;

// Answers one request line (without its line end). Never fails:
//  - not a readable message: id "", "bad_request", the reader's text;
//  - a response: id "", "unsupported", "the control socket takes requests";
//  - a refused method: the request's id, "not_declared", the refusal;
//  - otherwise the router's answer.
// Serves with `routes` and records into `sessions` (the control server's own).
control::ControlResponse control_session_gate(ControlRoutes& routes, ControlSessions& sessions, std::string_view line);

// None when `method` may run, else the refusal:
//  "this product has no configuration to declare capabilities in";
//  "{namespace|appUse|browserUse|computerUse} is not declared by this product";
//  "{method} is not exposed by product control" (app. methods outside the five);
//  "{method} is available only through a development session" (ovapp.).
// The first form reads the installed host configuration (null: none).
std::optional<std::string> check_declared_capability(std::string_view method);
std::optional<std::string> check_declared_capability(std::string_view method, const app_context::AppConfig* config);

// The text before the first "." (the whole name without one).
std::string_view control_namespace(std::string_view method);

// A response with `id` and an error without data.
control::ControlResponse control_error_response(std::string id, std::string code, std::string message);

}  // namespace orvane::control_runtime
