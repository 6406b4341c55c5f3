#include "orvane/browser/browser_app.h"

#include <mutex>

#include "browser_internal.h"
#include "orvane/log/tagged_log.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_worker.h"

namespace orvane::browser {

std::expected<std::shared_ptr<ovapp::OvApp>, BrowserError> browser_ovapp() {
    // Two first callers must not start the built-in app twice.
    static std::mutex start_lock;
    std::lock_guard lock(start_lock);
    if (auto app = ovapp::lookup_ovapp(kBrowserAppId)) return app;
    auto started = ovapp::resolve_builtin_ovapp(kBrowserAppId);
    if (!started) return std::unexpected(from_ovapp_error(started.error()));
    return std::move(*started);
}

std::expected<void, BrowserError> start_browser_app_service(const std::shared_ptr<ovapp::OvApp>& app) {
    auto started = ovapp::ensure_app_worker(app);
    if (started) return {};
    auto error = from_ovapp_error(started.error());
    log::emit_tagged(log::LogTag::Browser, log::Level::Warn,
                     "[InternalBrowser] Failed to start app service: " + error.to_string());
    return std::unexpected(std::move(error));
}

}  // namespace orvane::browser
