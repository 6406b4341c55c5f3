// The page bridge's navigation routes: the four page navigations, going back,
// the leave guard and leaving.
#include "orvane/ovapp/bridge/navigation_routes.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/core/document_start.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/page_route.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/leave_guard.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "bridge/pooled_method.h"
#include "orvane/log/log_text.h"

namespace orvane::ovapp {
namespace {

using Answer = std::expected<HostResponse, OvAppError>;

// Hands the request's one answer to the dispatcher, whichever of the ready
// wait and the cancellation comes first.
class OneAnswer {
public:
    explicit OneAnswer(HostCallDone done) : done_(std::move(done)) {}
    // The first call wins. The callback is swapped out under the mutex, which leaves an empty one
    // behind, so a later call returns without doing anything. It runs after the mutex is released
    // and may therefore call back into this object without deadlock.
    void answer(Answer result) {
        HostCallDone done;
        {
            std::lock_guard lock(mutex_);
            if (!done_) return;
            done.swap(done_);
        }
        done(std::move(result));
    }
    // Kept here so that the cancel subscription lasts as long as the answer it may have to give.
    bridge::Signal::Watch watch;

private:
    std::mutex mutex_;
    HostCallDone done_;
};

Answer null_answer() { return HostResponse(std::string("null")); }

// Waits for the page's web view against the request's cancellation: ready
// answers "null", a failed wait WebView with its text, a cancel Bridge
// "Canceled".
void answer_when_ready(const std::shared_ptr<PageInstance>& page, const bridge::CancelReceiver& cancel,
                       HostCallDone done) {
    auto once = std::make_shared<OneAnswer>(std::move(done));
    // A request may come without a cancel receiver; then only the ready wait can answer it.
    if (cancel) {
        // Weak, because the object owns the watch and the watch owns this callback: a strong
        // pointer would form a cycle and neither would be freed. The ready callback below holds
        // the strong reference that keeps the object alive during the wait.
        once->watch = cancel->on_fire([weak = std::weak_ptr<OneAnswer>(once)] {
            if (auto self = weak.lock()) self->answer(std::unexpected(OvAppError::bridge("Canceled")));
        });
    }
    wait_page_webview_ready(page, [once](PageWebViewReadyChannel::Outcome ready) {
        if (ready) {
            once->answer(null_answer());
        } else {
            once->answer(std::unexpected(OvAppError::web_view(to_string(ready.error()))));
        }
    });
}

// Performs a navigation and answers once the target page's web view is ready. A failed step
// answers straight away and returns, so `done` is used exactly once on each path.
void navigate_and_wait(const std::shared_ptr<OvApp>& app, const std::string& url, NavigationKind kind,
                       const bridge::CancelReceiver& cancel, HostCallDone done) {
    // Only checks that the route can be opened; the url itself is passed on as given. Doing this
    // first means a bad route is refused before the page stack changes.
    if (auto routed = open_route(*app, url); !routed) return done(std::unexpected(routed.error()));
    auto from = current_stacked_page(*app);
    if (!from) return done(std::unexpected(from.error()));
    auto target = navigate_page_host(app, *from, url, kind);
    if (!target) return done(std::unexpected(target.error()));
    answer_when_ready(*target, cancel, std::move(done));
}

// Finds the page a call came from. A call without an app, without a page id, or with an id that is
// no longer known gets the same error, which names the method.
std::expected<std::shared_ptr<PageInstance>, OvAppError> require_calling_page(const bridge::HostCall& call,
                                                                              std::string_view method) {
    if (call.app && call.page_instance_id) {
        if (auto page = find_page_instance(*call.app, *call.page_instance_id)) return page;
    }
    return std::unexpected(OvAppError::invalid_parameter(fmt::format("navigation.{} must be called from a page View", method)));
}

class PageNavigationMethod final : public detail::PooledMethod {
public:
    explicit PageNavigationMethod(NavigationKind kind) : kind_(kind) {}

protected:
    void run(const bridge::HostCall& call, const std::optional<std::string>& params,
             const bridge::CancelReceiver& cancel, HostCallDone done) override {
        const auto& app = call.app;
        auto options = bridge::read_page_target_options(params);
        if (!options) return done(std::unexpected(options.error()));
        auto url = resolve_navigation_target(*app, *options);
        if (!url) return done(std::unexpected(url.error()));
        // Only redirectTo is barred from tab pages here. The target is compared with both the path
        // and the page name of each tab, all reduced to the same key, so different spellings of
        // one route still match.
        if (kind_ == NavigationKind::RedirectTo) {
            if (auto tab_bar = current_tab_bar(*app)) {
                const auto key = tab_route_key(*url);
                for (const auto& item : tab_bar->items) {
                    if (tab_route_key(item.page_path) == key || tab_route_key(item.page) == key)
                        return done(std::unexpected(
                            OvAppError::unsupported_operation("redirectTo cannot navigate to a tabBar page")));
                }
            }
        }
        // The checks above have already answered and returned on failure, so the callback is still
        // unused when it is moved on here.
        navigate_and_wait(app, *url, kind_, cancel, std::move(done));
    }

private:
    NavigationKind kind_;
};

class NavigateBackMethod final : public detail::PooledMethod {
protected:
    void run(const bridge::HostCall& call, const std::optional<std::string>& params,
             const bridge::CancelReceiver& cancel, HostCallDone done) override {
        const auto& app = call.app;
        auto options = bridge::read_navigate_back_options(params);
        if (!options) return done(std::unexpected(options.error()));
        auto current = current_stacked_page(*app);
        if (!current) return done(std::unexpected(current.error()));
        // Popping comes before the lookup below, because the page to wait for is the one that is
        // on top afterwards.
        if (auto popped = page_stack_pop(*current, options->delta_or_default()); !popped)
            return done(std::unexpected(popped.error()));
        const auto path = current_page_path(*app);
        auto revealed = path ? stacked_page_by_path(*app, *path) : nullptr;
        // With no page to be found under the current path there is no web view to wait for, so the
        // call is answered at once.
        if (!revealed) return done(null_answer());
        answer_when_ready(revealed, cancel, std::move(done));
    }
};

class SetLeaveGuardMethod final : public detail::PooledMethod {
protected:
    void run(const bridge::HostCall& call, const std::optional<std::string>& params, const bridge::CancelReceiver&,
             HostCallDone done) override {
        // Parameters are read before the caller is looked up, so bad options are reported even
        // when the call did not come from a page.
        auto options = bridge::read_set_leave_guard_options(params);
        if (!options) return done(std::unexpected(options.error()));
        auto page = require_calling_page(call, "setLeaveGuard");
        if (!page) return done(std::unexpected(page.error()));
        set_page_leave_guard(**page, options->enabled);
        done(null_answer());
    }
};

class LeaveMethod final : public detail::PooledMethod {
protected:
    void run(const bridge::HostCall& call, const std::optional<std::string>& params, const bridge::CancelReceiver&,
             HostCallDone done) override {
        auto options = bridge::read_leave_options(params);
        if (!options) return done(std::unexpected(options.error()));
        auto page = require_calling_page(call, "leave");
        if (!page) return done(std::unexpected(page.error()));
        // Compared by instance id and not by path, because two stacked pages may share a path and
        // only the one that is really on top may leave.
        auto current = current_page_instance(*call.app);
        if (!current) return done(std::unexpected(current.error()));
        // A page that is no longer on top cannot move the app.
        if ((*current)->instance_id != (*page)->instance_id) return done(null_answer());
        // Any reason other than Home is treated as going back.
        const auto target = options->reason == bridge::LeaveReason::Home ? LeaveTarget::Home : LeaveTarget::Back;
        if (auto left = leave_page(call.app, *page, target); !left) return done(std::unexpected(left.error()));
        done(null_answer());
    }
};

}  // namespace

// Searches from the top of the stack down, so the newest page with the path wins: for ids 1, 2, 3
// with paths a, b, a, looking for a gives 3. An id without an entry in the table is skipped. The
// session lock is held for the whole search, and the returned pointer stays valid after it is
// released.
std::shared_ptr<PageInstance> stacked_page_by_path(const OvApp& app, std::string_view path) {
    auto pages = app.lock_page_session();
    for (auto id = pages->page_stack.rbegin(); id != pages->page_stack.rend(); ++id) {
        auto found = pages->page_table.find(*id);
        if (found != pages->page_table.end() && found->second->path == path) return found->second;
    }
    return nullptr;
}

// Goes from the current path to the page object. Having no current path and having a path without
// a stacked page are separate errors, so callers can rely on a non-null page on success.
std::expected<std::shared_ptr<PageInstance>, OvAppError> current_stacked_page(const OvApp& app) {
    const auto path = current_page_or_error(app);
    if (!path) return std::unexpected(path.error());
    auto page = stacked_page_by_path(app, *path);
    if (!page) return std::unexpected(OvAppError::runtime("Current page not found"));
    return page;
}

// Maps a namespace and method name to a method object. Names must match exactly, and null means
// that there is no such route here. Each known namespace returns null itself for an unknown
// method, so a navigation name under "device" is not found by falling through.
std::shared_ptr<HostMethod> page_bridge_route_method(std::string_view namespace_name, std::string_view method) {
    if (namespace_name == "device") {
        if (method == "openUrl") return detail::make_open_url_method();
        if (method == "makePhoneCall") return detail::make_phone_call_method();
        return nullptr;
    }
    if (namespace_name == "navigator") {
        if (method == "navigateToApp") return make_navigate_to_app_method();
        if (method == "navigateBackApp") return make_navigate_back_app_method();
        return nullptr;
    }
    if (namespace_name != "navigation") return nullptr;
    // One class serves the four page navigations, and the kind given here is what sets them apart.
    if (method == "navigateTo") return std::make_shared<PageNavigationMethod>(NavigationKind::NavigateTo);
    if (method == "redirectTo") return std::make_shared<PageNavigationMethod>(NavigationKind::RedirectTo);
    if (method == "switchTab") return std::make_shared<PageNavigationMethod>(NavigationKind::SwitchTab);
    if (method == "reLaunch") return std::make_shared<PageNavigationMethod>(NavigationKind::ReLaunch);
    if (method == "navigateBack") return std::make_shared<NavigateBackMethod>();
    if (method == "setLeaveGuard") return std::make_shared<SetLeaveGuardMethod>();
    if (method == "leave") return std::make_shared<LeaveMethod>();
    return nullptr;
}

// Turns a page name and optional query into a url in three stages: check the name, look up its
// path, append the query. A failure in any stage is returned and no partial url is produced.
std::expected<std::string, OvAppError> resolve_navigation_target(const OvApp& app,
                                                                 const bridge::PageTargetOptions& options) {
    auto name = bridge::check_page_target(options.page, options.path);
    if (!name) return std::unexpected(name.error());
    // The result has two layers: the outer one reports a malformed target, the inner one is empty
    // when no name was given at all.
    if (!*name) return std::unexpected(OvAppError::invalid_parameter("page must be a non-empty configured page name"));
    auto path = resolve_page_path(app, **name);
    if (!path) return std::unexpected(OvAppError::resource_not_found(fmt::format("page name: {}", log::echoed_input(**name))));
    // A JSON null counts as no query, so the path is returned unchanged.
    if (!options.query || options.query->is_null()) return *path;
    auto url = query_pairs_from_json(*path, *options.query);
    if (!url) return std::unexpected(std::move(url.error()));
    return *url;
}

// Both sides of a tab comparison must pass through this function; a raw route compared with a key
// could miss a match.
std::string tab_route_key(std::string_view route) { return normalize_automation_page_path(route); }

// Parses the url and then checks the resulting route, returning the first error. It does not
// navigate.
std::expected<void, OvAppError> open_route(const OvApp& app, std::string_view url) {
    auto route = parse_ov_page_url(app, url);
    if (!route) return std::unexpected(route.error());
    return check_page_route(app, *route);
}

}  // namespace orvane::ovapp
