#include "orvane/shell/runtime/services.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <nlohmann/json.hpp>

#include "orvane/base/hook_slot.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/webview/session.h"

namespace orvane::shell::runtime {
namespace {

base::HookSlot<ShellServices>& services_slot() {
    static auto* slot = new base::HookSlot<ShellServices>;  // read by detached threads until exit
    return *slot;
}

asio::awaitable<void> evaluate_in(std::shared_ptr<webview::WebViewSession> view, std::string script,
                                  std::function<void(bool)> done) {
    const auto result = co_await view->evaluate_script(std::move(script));
    done(result && result->is_boolean() && result->get<bool>());
}

}  // namespace

bool ShellServices::has_webview(std::string_view webtag) { return webview::find_webview(webtag) != nullptr; }

void ShellServices::evaluate_readiness(std::string_view webtag, std::string script, std::function<void(bool)> done) {
    auto view = webview::find_webview(webtag);
    if (!view) {
        done(false);
        return;
    }
    auto task = evaluate_in(std::move(view), std::move(script), std::move(done));
    asio::co_spawn(ovapp::shared_runtime(), std::move(task), asio::detached);
}

std::optional<windows::WindowHandle> ShellServices::capture_target_window(std::string_view webtag) {
    auto shown = windows::backend_surface_window_info(webtag);
    if (!shown) return std::nullopt;
    return shown->window;
}

void install_shell_services(std::shared_ptr<ShellServices> services) { services_slot().install(std::move(services)); }

std::shared_ptr<ShellServices> shell_services() {
    if (auto installed = services_slot().get()) return installed;
    static const auto fallback = std::make_shared<ShellServices>();
    return fallback;
}

}  // namespace orvane::shell::runtime
