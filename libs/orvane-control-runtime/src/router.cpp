/*
 * Answers one control request at a time by offering it to handlers in a fixed order, from the
 * narrowest name prefix to the widest. A handler that returns an empty optional declines, and the
 * request falls through to the next matching step, then to the registered namespaces, then to
 * echo, and ends as unknown_method. A handler that answers, with a value or an error, ends the
 * search. Handler errors become response errors in handler_result_to_response, except those of the
 * browser page handler.
 */
#include "orvane/control_runtime/router.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/control_runtime/app_methods.h"
#include "orvane/control_runtime/control_routes.h"
#include "least_handlers.h"
#include "runner_methods.h"

namespace orvane::control_runtime {
namespace {

using control::ControlError;
using control::ControlRequest;
using control::ControlResponse;

constexpr std::array<std::string_view, 16> kBrowserPageMethods = {
    "browser.snapshot", "browser.text",          "browser.screenshot", "browser.console.list",
    "browser.console.clear", "browser.click",    "browser.hover",      "browser.drag",
    "browser.fill",     "browser.type",          "browser.press",      "browser.scroll_to",
    "browser.select_option", "browser.check",    "browser.uncheck",    "browser.set_input_files"};

bool is_browser_page_method(std::string_view method) {
    for (auto name : kBrowserPageMethods)
        if (name == method) return true;
    return false;
}

// Calls an installed handler; an empty one declines.
HandlerResult call(const MethodHandler& handler, std::string_view method, const std::optional<control::JsonValue>& params) {
    if (!handler) return std::nullopt;
    return handler(method, params);
}

}  // namespace

ControlResponse handler_result_to_response(std::string id, HandlerOutput result) {
    if (result) return ControlResponse{std::move(id), std::move(*result)};
    MethodError error = std::move(result.error());
    // A kind without a code of its own still answers the code its text names.
    if (method_error_code(error.kind) == "request_failed") error = method_error(std::move(error.text));
    const std::string_view code = method_error_code(error.kind);
    std::string message = std::move(error.text);
    // The code travels in its own field, so a text that repeats it is shortened: with code "x",
    // "(x): gone" becomes "gone". Texts under request_failed stay whole.
    if (const std::string prefix = fmt::format("({}): ", code); code != "request_failed" && message.starts_with(prefix))
        message.erase(0, prefix.size());
    return ControlResponse{std::move(id), std::nullopt, ControlError{std::string(code), std::move(message)}};
}

ControlResponse ControlRoutes::route(ControlRequest request) {
    // This is a view into request.method, so request.method must not be moved while routing; the
    // answers below move only the id and, for echo, the params.
    const std::string_view method = request.method;
    const auto& params = request.params;
    RouterHandlers handlers = this->handlers();
    if (!handlers.app)
        handlers.app = [this](std::string_view name, std::optional<control::JsonValue> args) {
            return handle_app_method(*this, name, std::move(args));
        };
    if (!handlers.browser) handlers.browser = least_browser_method;
    // Moves the id out of the request, so it may run only once; each use returns at once.
    auto answer = [&](HandlerOutput out) { return handler_result_to_response(std::move(request.id), std::move(out)); };

    if (method.starts_with("app.")) {
        if (auto out = call(handlers.app, method, params)) return answer(std::move(*out));
    }
    if (is_browser_page_method(method) && handlers.browser_page) {
        // An error from this handler goes into the response as it is, with no mapping of code or
        // text.
        if (auto out = handlers.browser_page(method, params)) {
            if (*out) return ControlResponse{std::move(request.id), std::move(**out)};
            return ControlResponse{std::move(request.id), std::nullopt, std::move(out->error())};
        }
    }
    if (method.starts_with("browser.")) {
        if (auto out = call(handlers.browser, method, params)) return answer(std::move(*out));
    }
    // Must precede the "ovapp." step, which would otherwise offer these names to the general
    // handler. It has no way to decline, so unknown names end here.
    if (method.starts_with("ovapp.nav.")) return answer(serve_navigation_method(runner_services(), method, params));
    if (method.starts_with("ovapp.page.")) {
        if (auto out = call(handlers.ovapp_page, method, params)) return answer(std::move(*out));
    }
    if (method.starts_with("runner.")) return answer(serve_runner_method(runner_services(), method, params));
    if (method.starts_with("ovapp.")) {
        if (auto out = call(handlers.ovapp, method, params)) return answer(std::move(*out));
    }
    // Without a dot find gives npos and the whole method is the namespace, so a namespace
    // registered as "echo" wins over the built-in echo below.
    const auto dot = method.find('.');
    if (auto handler = find_namespace(method.substr(0, dot))) {
        if (auto out = (*handler)(method, params)) return answer(std::move(*out));
    }
    if (method == "echo") return ControlResponse{std::move(request.id), std::move(request.params)};
    return ControlResponse{std::move(request.id), std::nullopt,
                           ControlError{"unknown_method", fmt::format("unknown method: {}", method)}};
}

}  // namespace orvane::control_runtime
