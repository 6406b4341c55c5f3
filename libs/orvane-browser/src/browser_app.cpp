#include "orvane/browser/browser_app.h"

#include <mutex>

#include "browser_internal.h"
#include "process_state.h"
#include "orvane/log/tagged_log.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_worker.h"
#include "orvane/ovapp/session/page_launch.h"

namespace orvane::browser {
namespace {

// A page of the path that the app has not let go of. An unloaded tab page is
// still the tab's: the next internal document binds it again.
std::shared_ptr<ovapp::PageInstance> kept_page(const ovapp::OvApp& app, std::string_view path) {
    auto page = ovapp::find_page_instance_by_path(app, path);
    return page && !page->disposed.load() ? page : nullptr;
}

// The browser app's pages are opened without a web view of their own: they are
// shown only in tab web views, which a trusted load binds to them. Two openers
// of one path get one page.
std::shared_ptr<ovapp::PageInstance> open_page_at(const std::shared_ptr<ovapp::OvApp>& app, std::string_view path) {
    const detail::StateRef held;
    std::lock_guard lock(held->page_open_lock);
    if (auto page = kept_page(*app, path)) return page;
    return ovapp::insert_page_unless_live(*app, ovapp::create_page_instance(app, path)).first;
}

ovapp::OvAppError app_error_of(const BrowserError& error) {
    return error.app ? *error.app : ovapp::OvAppError::runtime(error.to_string());
}

}  // namespace

std::expected<std::shared_ptr<ovapp::OvApp>, BrowserError> browser_ovapp() {
    // Two first callers must not start the built-in app twice.
    const detail::StateRef held;
    std::lock_guard lock(held->app_start_lock);
    if (auto app = ovapp::lookup_ovapp(kBrowserAppId)) return app;
    auto started = ovapp::resolve_builtin_ovapp(kBrowserAppId);
    if (!started) return std::unexpected(from_ovapp_error(started.error()));
    return std::move(*started);
}

std::string browser_home_page_path(const ovapp::OvApp& app) { return ovapp::entry_page_path(app); }

std::expected<std::shared_ptr<ovapp::PageInstance>, BrowserError> ensure_browser_home_page(
    const std::shared_ptr<ovapp::OvApp>& app) {
    const auto home = browser_home_page_path(*app);
    if (auto page = kept_page(*app, home)) return page;
    const detail::StateRef held;
    std::lock_guard lock(held->home_start_lock);
    if (auto page = kept_page(*app, home)) return page;
    if (auto started = ovapp::ensure_app_worker(app); !started)
        log_browser_warning("[InternalBrowser] Failed to start app service: " + ovapp::to_string(started.error()));
    return open_page_at(app, home);
}

std::expected<TabPage, ovapp::OvAppError> open_tab_page(std::string_view tab_page_path) {
    auto app = browser_ovapp();
    if (!app) return std::unexpected(app_error_of(app.error()));
    if (auto home = ensure_browser_home_page(*app); !home) return std::unexpected(app_error_of(home.error()));
    auto page = open_page_at(*app, tab_page_path);
    return TabPage{*app, std::move(page)};
}

}  // namespace orvane::browser
