#pragma once
// The method router: one ControlRequest in, one ControlResponse out. The
// router picks the handler by the method name (the order is fixed, see
// control_router) and turns its answer into the response.
//
// Handlers of the method families that other parts of the host serve (app.,
// browser., ovapp.page., ovapp.) are installed into the router. An empty app.
// slot is served by handle_app_method (app_methods.h); an empty browser. slot
// refuses with code "unsupported", "{method} is not available in this build";
// the other empty slots decline, so the router goes on with its next test.
//
// Threads: control_router may be called from any thread that does not itself
// drive an async runtime; it blocks until the handler is done. Installing
// handlers is safe at any time; a call in flight keeps the handler it took.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control/messages.h"
#include "orvane/control_runtime/method_error.h"

namespace orvane::control_runtime {

// What a handler answers: none when it declines the method, else a JSON value
// or its failure.
using HandlerOutput = std::expected<control::JsonValue, MethodError>;
using HandlerResult = std::optional<HandlerOutput>;

// Success: `result` is the value. Failure: a kind with a code of its own
// gives that code and the text after its "(<code>): " prefix. Any other kind
// whose text starts with such a prefix (usage, not_found, not_open,
// ambiguous, timeout, permission, unsupported, unavailable, stale, failed;
// exact bytes) is answered the same way; otherwise "request_failed" and the
// whole text. The error never carries `data`.
control::ControlResponse handler_result_to_response(std::string id, HandlerOutput result);

using MethodHandler =
    std::function<HandlerResult(std::string_view method, std::optional<control::JsonValue> params)>;
// The browser page handler answers its own ControlError.
using PageMethodHandler = std::function<std::optional<std::expected<control::JsonValue, control::ControlError>>(
    std::string_view method, std::optional<control::JsonValue> params)>;

struct RouterHandlers {
    MethodHandler app;                // "app."
    PageMethodHandler browser_page;   // the sixteen page-reading and input methods
    MethodHandler browser;            // other "browser." names
    MethodHandler ovapp_page;         // "ovapp.page."
    MethodHandler ovapp;              // "ovapp."
};

// Replaces the registered control server's handlers (all of them;
// ControlRoutes::install_handlers); dropped while none is registered.
void install_router_handlers(RouterHandlers handlers);

// The registered control server's routes answer (ControlRoutes::route; with
// none registered, routes with nothing installed). Never fails: every failure
// is the response's error.
//  1 "app."                 app handler
//  2 the sixteen page names browser page handler
//  3 "browser."             browser handler
//  4 "ovapp.nav."           navigation methods, never falls through
//  5 "ovapp.page."          ovapp page handler
//  6 "runner."              runner methods, never falls through
//  7 "ovapp."               ovapp handler
//  8 a registered namespace its handler
//  9 "echo"                 result = params (neither result nor error without params)
// 10 otherwise              "unknown_method", "unknown method: {method}"
control::ControlResponse control_router(control::ControlRequest request);

}  // namespace orvane::control_runtime
