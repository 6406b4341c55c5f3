/*
 * Stores the shell's set of services in the shared state and offers a few web-view helpers that
 * work by tag. install_shell_services must succeed before shell_services is first called, which
 * otherwise throws.
 */
#include "orvane/shell/runtime/services.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/webview/session.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

// The view is held by value so that the session lives while the script runs.
asio::awaitable<void> evaluate_in(std::shared_ptr<webview::WebViewSession> view, std::string script,
                                  std::function<void(bool)> done) {
    const auto result = co_await view->evaluate_script(std::move(script));
    // Only the JSON value true counts; an error, 1 or the string "true" gives false.
    done(result && result->is_boolean() && result->get<bool>());
}

}  // namespace

bool backend_ops::has_webview(std::string_view webtag) { return webview::find_webview(webtag) != nullptr; }

void backend_ops::evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) {
    auto view = webview::find_webview(webtag);
    // Without a web view, done runs before this function returns; otherwise it runs later, from
    // the coroutine on the shared runtime.
    if (!view) {
        done(false);
        return;
    }
    auto task = evaluate_in(std::move(view), std::move(script), std::move(done));
    asio::co_spawn(ovapp::shared_runtime(), std::move(task), asio::detached);
}

std::optional<windows::WindowHandle> backend_ops::capture_target_window(std::string_view webtag) {
    auto shown = windows::backend_surface_window_info(webtag);
    if (!shown) return std::nullopt;
    return shown->window;
}

std::expected<void, ShellError> install_shell_services(ShellServices services) {
    const std::pair<const char*, bool> members[] = {
        {"ovapps", services.ovapps != nullptr},   {"browser", services.browser != nullptr},
        {"windows", services.windows != nullptr}, {"host", services.host != nullptr},
        {"main_area", services.main_area != nullptr},
    };
    // The first missing member is reported and nothing is stored, so an earlier set stays in use.
    for (const auto& [name, present] : members) {
        if (!present) return std::unexpected(ShellError::unavailable(fmt::format("shell services: {} is missing", name)));
    }
    // Callers share a constant set, so one who already holds the old set can finish with it after
    // a replacement.
    detail::StateRef()->installed.replace(&detail::Installed::services,
                                          std::make_shared<const ShellServices>(std::move(services)));
    return {};
}

std::shared_ptr<const ShellServices> shell_services() {
    if (auto installed = detail::StateRef()->installed.get(&detail::Installed::services)) return installed;
    throw std::logic_error("the shell runtime was used before its services were installed");
}

}  // namespace orvane::shell::runtime
