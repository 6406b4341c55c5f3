#pragma once
// The app. namespace: inspect, capture and drive the host's own top-level
// windows, and hand it App Links. Methods (exact names):
//   app.doctor      the report: target, platform "linux", capabilities,
//                   coordinate_spaces, declared (keys in this order)
//   app.windows     the listed windows (app_platform.h)
//   app.screenshot  {window_id?}: the window, its content size, the image's
//                   scale against it, the PNG inline as base64
//   app.mouse       {window_id?, action}: one mouse action
//   app.keyboard    {window_id?, action}: type text or press one key
//   app.focus       {window_id?}: raising a window; this build has none
//   app.applink     {url}: the App Link dispatcher's verdict
// Failures are plain messages (code "request_failed" once mapped): "unknown app
// handler: {method}", "missing args for {method}", "invalid args for {method}:
// {decoder message}", "platform is not initialized", the platform's display
// texts, and the App Link texts.
//
// Threads: any thread that does not itself drive an async runtime: each
// desktop call runs its pauses on a fresh runtime of its own, on the calling
// thread, and blocks until done.
#include <functional>
#include <optional>
#include <string_view>

#include "orvane/control_runtime/router.h"

namespace orvane::app_context {
struct AppConfig;
}

namespace orvane::control_runtime {

class ControlRoutes;

// Serves with the window backend, App Link dispatcher and namespaces of `routes`.
HandlerResult handle_app_method(const ControlRoutes& routes, std::string_view method,
                                std::optional<control::JsonValue> params);

// app.doctor's report for `config` (null: none installed); `declared` lists
// appUse (also implied by computerUse), computerUse, browserUse, then the
// registered extra namespaces, each once.
control::JsonValue app_doctor_report(const ControlRoutes& routes, const app_context::AppConfig* config);

// The host's App Link dispatch: 0 when the URL is not an App Link, negative
// when it does not parse or no handler is installed, else the handler's code
// (1: accepted). Until one is installed every link answers -1. Forwards to the
// registered control server (control_server.h); dropped while none is.
using AppLinkDispatcher = std::function<int(std::string_view url)>;
void install_app_link_dispatcher(AppLinkDispatcher dispatcher);

}  // namespace orvane::control_runtime
