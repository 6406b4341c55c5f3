#include "orvane/browser/browser_app.h"

#include "browser_internal.h"
#include "orvane/log/tagged_log.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/manager/manager.h"

namespace orvane::browser {

std::expected<std::shared_ptr<ovapp::OvApp>, BrowserError> browser_ovapp() {
    if (auto app = ovapp::lookup_ovapp(kBrowserAppId)) return app;
    return std::unexpected(from_ovapp_error(ovapp::OvAppError::resource_not_found(std::string(kBrowserAppId))));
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
