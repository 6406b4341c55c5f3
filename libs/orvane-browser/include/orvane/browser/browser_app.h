#pragma once
// The browser mini-app ("app.orvane.browser"): the built-in app whose pages
// are the browser's own pages and whose session owns every tab.
//
// Threads: any thread but a script worker.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
}

namespace orvane::browser {

inline constexpr std::string_view kBrowserAppId = "app.orvane.browser";

// The running browser mini-app, started as a built-in app when it does not
// run; calls are serialized so that two first callers never start it twice.
// Errors are the manager's: Runtime "OvApps manager not initialized",
// ResourceNotFound "builtin ovapp source not registered: app.orvane.browser",
// or the app's set-up failure.
std::expected<std::shared_ptr<ovapp::OvApp>, BrowserError> browser_ovapp();

// The browser app's home page path: its first listed page ("" when none).
std::string browser_home_page_path(const ovapp::OvApp& app);

// Makes sure the app's logic runs and its home page instance exists, and gives
// that page. First starts are serialized. A logic start that fails is logged as
// the warning "[InternalBrowser] Failed to start app service: {error}" and the
// page is opened all the same. The browser app's pages have no web view of
// their own (none is made or shown for them): a tab's web view is bound to the
// page it shows.
std::expected<std::shared_ptr<ovapp::PageInstance>, BrowserError> ensure_browser_home_page(
    const std::shared_ptr<ovapp::OvApp>& app);

// The browser app and its page instance at a tab page path, starting the app
// and its home page first and opening the tab page when it does not exist yet.
// The tab's web view is bound to it while it shows an internal document.
struct TabPage {
    std::shared_ptr<ovapp::OvApp> app;
    std::shared_ptr<ovapp::PageInstance> page;
};
std::expected<TabPage, ovapp::OvAppError> open_tab_page(std::string_view tab_page_path);

}  // namespace orvane::browser
