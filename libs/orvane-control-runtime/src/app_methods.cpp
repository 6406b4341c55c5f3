#include "orvane/control_runtime/app_methods.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <type_traits>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/base64url.h"
#include "orvane/base/platform_error.h"
#include "orvane/base/text.h"
#include "orvane/control_runtime/app_platform.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/browser_routines.h"
#include "orvane/control_runtime/control_routes.h"
#include "orvane/control_runtime/result_records.h"

namespace orvane::control_runtime {
namespace {

using control::Json;
using control::JsonValue;

HandlerResult fail(MethodError error) { return HandlerOutput(std::unexpected(std::move(error))); }
HandlerResult fail(std::string message) { return fail(method_error(std::move(message))); }
HandlerResult succeed(Json value) { return HandlerOutput(JsonValue(std::move(value))); }

Json doctor_report(const ControlRoutes& routes, const app_context::AppConfig* config) {
    Json capabilities = Json::object();
    for (const char* name : {"windows", "screenshot", "mouse", "keyboard"}) capabilities[name] = {{"supported", true}};
    capabilities["keyboard_modifiers"] = {
        {"supported", true},
        {"reliability", "best_effort"},
        {"reason", "message injection cannot update GetKeyState for chorded shortcuts"}};
    Json declared = Json::array();
    auto add = [&](const std::string& name) {
        if (std::find(declared.begin(), declared.end(), name) == declared.end()) declared.push_back(name);
    };
    if (config && config->capabilities) {
        const auto& caps = *config->capabilities;
        if (caps.app_use || caps.computer_use) add("appUse");
        if (caps.computer_use) add("computerUse");
        if (caps.browser_use) add("browserUse");
    }
    for (const auto& name : routes.namespaces()) add(name);
    return Json{{"target", "app"},
                {"platform", "linux"},
                {"capabilities", std::move(capabilities)},
                {"coordinate_spaces", {{"window", "window_content_pixels"}}},
                {"declared", std::move(declared)}};
}

// Runs one desktop operation with a fresh runtime on this thread: the
// operation's pauses are timer waits on it.
template <class Operation>
auto run_desktop(const ControlRoutes& routes, Operation&& operation)
    -> std::expected<typename std::invoke_result_t<Operation, WindowBackend&, const Pause&>::value_type, std::string> {
    const auto backend = routes.window_backend();
    if (!backend) return std::unexpected("platform is not initialized");
    asio::io_context runtime;
    const Pause pause = [&runtime](std::chrono::milliseconds duration) {
        asio::steady_timer timer(runtime, duration);
        timer.async_wait([](const std::error_code&) {});
        runtime.restart();
        runtime.run();
    };
    auto result = operation(*backend, pause);
    if (!result) return std::unexpected(platform::to_string(result.error()));
    return std::move(*result);
}

Json screenshot_result(const WindowInfo& window, const std::vector<std::uint8_t>& png) {
    const auto size = png_header_size(png);
    const auto scale = [](std::uint32_t image, std::uint32_t content) -> Json {
        if (content == 0) return nullptr;
        return double(image) / double(content);
    };
    Json out = Json::object();
    out["window_id"] = window.id;
    out["window"] = to_json(window).get();
    out["content_width"] = window.width;
    out["content_height"] = window.height;
    out["scale_x"] = scale(size ? size->first : 0, window.width);
    out["scale_y"] = scale(size ? size->second : 0, window.height);
    out["target"] = "app";
    out["kind"] = "screenshot";
    out["coordinate_space"] = "window_content_pixels";
    out["format"] = "png";
    if (size) {
        out["width"] = size->first;
        out["height"] = size->second;
    }
    out["size_bytes"] = png.size();
    out["image"] = {{"mime", "image/png"}, {"encoding", "base64"}, {"data", base::base64_encode(png)}};
    return out;
}

HandlerResult app_screenshot(const ControlRoutes& routes, std::string_view method, const Params& params) {
    auto args = decode_app_screenshot_args(params);
    if (!args) return fail(invalid_args_error(method, args.error().message));
    using Shot = std::pair<WindowInfo, std::vector<std::uint8_t>>;
    auto shot = run_desktop(routes, [&](WindowBackend& backend, const Pause&) -> std::expected<Shot, PlatformError> {
        auto window = resolve_window_info(backend, args->window_id);
        if (!window) return std::unexpected(std::move(window.error()));
        auto png = backend.capture_png(window->id);
        if (!png) return std::unexpected(std::move(png.error()));
        return Shot{std::move(*window), std::move(*png)};
    });
    if (!shot) return fail(std::move(shot.error()));
    return succeed(screenshot_result(shot->first, shot->second));
}

HandlerResult app_windows(const ControlRoutes& routes) {
    auto windows = run_desktop(routes, [](WindowBackend& backend, const Pause&) -> std::expected<Json, PlatformError> {
        Json list = Json::array();
        for (const auto& w : list_process_windows(backend)) list.push_back(to_json(w).get());
        return list;
    });
    if (!windows) return fail(std::move(windows.error()));
    return succeed(std::move(*windows));
}

HandlerResult app_mouse(const ControlRoutes& routes, std::string_view method, const Params& params) {
    if (!params) return fail(fmt::format("missing args for {}", method));
    auto request = decode_app_mouse_request(params);
    if (!request) return fail(invalid_args_error(method, request.error().message));
    auto done = run_desktop(routes, [&](WindowBackend& backend, const Pause& pause) {
        return send_mouse_action(backend, request->window_id, request->action, pause);
    });
    if (!done) return fail(std::move(done.error()));
    return succeed(Json{{"window_id", done->first}, {"action", done->second}});
}

HandlerResult app_keyboard(const ControlRoutes& routes, std::string_view method, const Params& params) {
    if (!params) return fail(fmt::format("missing args for {}", method));
    auto request = decode_app_keyboard_request(params);
    if (!request) return fail(invalid_args_error(method, request.error().message));
    auto done = run_desktop(
        routes,
        [&](WindowBackend& backend, const Pause&) { return press_key_by_name(backend, *request); });
    if (!done) return fail(std::move(done.error()));
    Json out{{"window_id", done->window_id}, {"action", done->action}};
    if (done->modifier_reliability) out["modifier_reliability"] = *done->modifier_reliability;
    return succeed(std::move(out));
}

HandlerResult app_focus(const ControlRoutes& routes, std::string_view method, const Params& params) {
    auto args = decode_app_screenshot_args(params);
    if (!args) return fail(invalid_args_error(method, args.error().message));
    auto raised = run_desktop(
        routes,
        [&](WindowBackend& backend, const Pause&) { return raise_window(backend, args->window_id); });
    if (!raised) return fail(std::move(raised.error()));
    return succeed(to_json(*raised).get());
}

HandlerResult app_applink(const ControlRoutes& routes, std::string_view method, const Params& params) {
    if (!params) return fail("missing args for app.applink");
    auto args = decode_applink_args(params);
    if (!args) return fail(invalid_args_error(method, args.error().message));
    const std::string_view url = base::trim_white_space(args->url);
    if (url.empty()) return fail("url must not be empty");
    const int code = routes.dispatch_app_link(url);
    if (code == 0) return fail("not an https URL, or host is not in appLinks.hosts");
    if (code != 1) return fail("malformed /ovapp/* URL (or no handler registered)");
    return succeed(Json{{"accepted", true}, {"code", 1}});
}

}  // namespace

control::JsonValue app_doctor_report(const ControlRoutes& routes, const app_context::AppConfig* config) {
    return doctor_report(routes, config);
}

HandlerResult handle_app_method(const ControlRoutes& routes, std::string_view method, std::optional<JsonValue> params) {
    if (method == "app.doctor") return succeed(doctor_report(routes, app_context::installed_app_config()));
    if (method == "app.screenshot") return app_screenshot(routes, method, params);
    if (method == "app.windows") return app_windows(routes);
    if (method == "app.mouse") return app_mouse(routes, method, params);
    if (method == "app.keyboard") return app_keyboard(routes, method, params);
    if (method == "app.focus") return app_focus(routes, method, params);
    if (method == "app.applink") return app_applink(routes, method, params);
    return fail(fmt::format("unknown app handler: {}", method));
}

}  // namespace orvane::control_runtime
