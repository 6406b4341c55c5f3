#pragma once
// The browser mini-app ("app.orvane.browser"): the built-in app whose pages
// are the browser's own pages and whose session owns every tab.
//
// Threads: any thread but a script worker.
#include <expected>
#include <memory>
#include <string_view>

#include "orvane/browser/browser_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::browser {

inline constexpr std::string_view kBrowserAppId = "app.orvane.browser";

// The running browser mini-app, started as a built-in app when it does not
// run; calls are serialized so that two first callers never start it twice.
// Errors are the manager's: Runtime "OvApps manager not initialized",
// ResourceNotFound "builtin ovapp source not registered: app.orvane.browser",
// or the app's set-up failure.
std::expected<std::shared_ptr<ovapp::OvApp>, BrowserError> browser_ovapp();

// Makes sure the app's logic runs (its logic bound to a script worker). A
// failure is logged as the warning "[InternalBrowser] Failed to start app
// service: {error}" and returned with the same text.
std::expected<void, BrowserError> start_browser_app_service(const std::shared_ptr<ovapp::OvApp>& app);

}  // namespace orvane::browser
