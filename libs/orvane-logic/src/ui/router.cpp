/*
 * Carries out the script's page navigation: opening, replacing and going back. A forward call
 * resolves the page name and query to a route, gets a page instance on the blocking pool, waits
 * for that page's service and only then navigates the page shown at that moment. The opener is set
 * or removed on the target's page object before the navigation. Bad options fail the call itself,
 * while later failures reject its promise.
 */
#include "ui/router.h"

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "navigation/page_services.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/leave_guard.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "surface/linked_handles.h"
#include "surface/open_surface.h"
#include "ui/dialogs.h"
#include "orvane/log/log_text.h"

namespace orvane::logic::ui {
namespace {

using ovapp::NavigationKind;
using Settled = std::expected<vesk::Value, ApiError>;
using PagePtr = std::shared_ptr<ovapp::PageInstance>;

// `path` is read only so that resolve_target can refuse it with a message that points to `page`.
struct TargetOptions {
    std::optional<std::string> page;
    std::optional<std::string> path;
    std::optional<vesk::Value> query;
};

// What the later steps need: the app, kept alive by the shared pointer across awaits and pool
// jobs, and the page path with the query merged in.
struct Target {
    std::shared_ptr<ovapp::OvApp> app;
    std::string route;
};

template <typename R>
using PoolJob = std::move_only_function<std::expected<R, ApiError>()>;

// Runs `job` off the worker; a job the pool dropped is an internal failure.
// Callers pass a named job: g++ 12 destroys a temporary of a co_await
// expression twice, and a lambda's captures with it.
template <typename R>
asio::awaitable<std::expected<R, ApiError>> off_worker(PoolJob<R> job) {
    // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
    // is the job's own outcome.
    auto done = co_await messaging::on_blocking_pool<std::expected<R, ApiError>>(std::move(job));
    if (!done) co_return std::unexpected(js_error_internal("navigation job was dropped"));
    co_return std::move(*done);
}

// The app and the route of the options, or why not.
std::expected<Target, ApiError> resolve_target(const vesk::Context& context, const TargetOptions& options) {
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    // This check comes first, so a call with both path and page is refused as well.
    if (options.path) return std::unexpected(js_error_invalid_arg("path is not supported; pass the configured page name in page"));
    if (!options.page || options.page->empty())
        return std::unexpected(js_error_invalid_arg("page must be a non-empty configured page name"));
    // The script passes a configured page name, not a path. An unknown name is answered with code
    // 1003 and an echo of the input.
    auto path = ovapp::resolve_page_path(**app, *options.page);
    if (!path) return std::unexpected(js_error_with_code(1003, "page name: " + log::echoed_input(*options.page)));
    // Without a query the route is the bare page path; with one, query_pairs_from_json builds the
    // full route from the path and the query object.
    Target target{*app, *path};
    if (options.query) {
        auto json = options.query->to_json();
        if (!json) return std::unexpected(js_error_internal(json.error().message));
        auto route = ovapp::query_pairs_from_json(*path, *json);
        if (!route) return std::unexpected(js_error_invalid_arg(route.error().message));
        target.route = std::move(*route);
    }
    // Run for its error only: a route the app cannot open is refused here, before any page
    // instance is created.
    if (auto routed = ovapp::open_route(**app, target.route); !routed)
        return std::unexpected(ovapp_error_to_js_error(routed.error()));
    return target;
}

// The current page's instance on the stack; its two refusals keep their bare texts.
std::expected<PagePtr, ApiError> current_page(const ovapp::OvApp& app) {
    auto page = ovapp::current_stacked_page(app);
    if (!page) return std::unexpected(js_error_internal(page.error().message));
    return std::move(*page);
}

// The target's page service after its web view is ready.
asio::awaitable<std::expected<vesk::Value, ApiError>> target_service(const vesk::Context& context, const Target& target,
                                                                     PagePtr page) {
    auto service = co_await navigation::ensure_page_service(context, target.app, std::move(page));
    if (!service) co_return std::unexpected(js_error_internal("Failed to ensure target page svc: " + service.error().message));
    co_return std::move(*service);
}

// The page object behind a `PageSvc` value.
vesk::Result<vesk::Value> page_object(const vesk::Context& context, const vesk::Value& service) {
    // Unwrapping fails when the record behind the value is gone, which is reported as a released
    // service.
    auto record = context.unwrap<ovapp::appservice::PageService>(service);
    if (!record) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "page service was released"));
    return ovapp::appservice::live_page_service(*record);
}

// Best effort: if the page object cannot be reached or the removal fails, the navigation goes on.
void clear_opener(const vesk::Context& context, const vesk::Value& service) {
    if (auto object = page_object(context, service)) (void)object->remove("opener");
}

// Navigates the page shown now to the route.
asio::awaitable<std::expected<void, ApiError>> navigate_current(const Target& target, NavigationKind kind) {
    // The page to leave is looked up now, not when the call began, since the awaits before this
    // step leave time for the stack to change.
    auto from = current_page(*target.app);
    if (!from) co_return std::unexpected(std::move(from.error()));
    // The job runs on a pool thread, so it owns copies of the route and of both shared pointers
    // instead of referring to this frame.
    PoolJob<bool> job = [app = target.app, from = *from, route = target.route, kind]() -> std::expected<bool, ApiError> {
        auto navigated = ovapp::navigate_page_host(app, from, route, kind);
        if (!navigated) return std::unexpected(ovapp_error_to_js_error(navigated.error()));
        return true;
    };
    auto done = co_await off_worker<bool>(std::move(job));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::expected<void, ApiError>{};
}

// Returns one end of a port pair to the caller and gives the other to the opened page as its
// `opener`. The steps run in a fixed order: admission, instance, service, ports, navigation.
asio::awaitable<Settled> navigate_to(vesk::Context context, TargetOptions options) {
    auto target = resolve_target(context, options);
    if (!target) co_return std::unexpected(std::move(target.error()));
    // Asked before the instance is made, so a navigation the page stack refuses does not leave a
    // new page behind.
    if (auto admitted = ovapp::check_page_stack_admission(*target->app, target->route, NavigationKind::NavigateTo);
        !admitted)
        co_return std::unexpected(ovapp_error_to_js_error(admitted.error()));
    PoolJob<PagePtr> prepare = [app = target->app, route = target->route]() -> std::expected<PagePtr, ApiError> {
        return ovapp::find_or_create_page_instance(app, route);
    };
    auto page = co_await off_worker<PagePtr>(std::move(prepare));
    if (!page) co_return std::unexpected(std::move(page.error()));
    // The service is needed for its page object, to which the opener is attached below.
    auto service = co_await target_service(context, *target, *page);
    if (!service) co_return std::unexpected(std::move(service.error()));
    auto ports = surface::create_surface_ports(context);
    if (!ports) co_return std::unexpected(std::move(ports.error()));
    auto object = page_object(context, *service);
    // The opener is bound before the navigation, so it is in place when the page is shown. A
    // missing page object and a failed set end in the same "Failed to bind page opener" error.
    vesk::Result<void> bound = object ? object->set("opener", ports->second) : vesk::Result<void>(std::unexpected(object.error()));
    if (!bound) co_return std::unexpected(js_error_internal("Failed to bind page opener: " + bound.error().message));
    if (auto done = co_await navigate_current(*target, NavigationKind::NavigateTo); !done)
        co_return std::unexpected(std::move(done.error()));
    // The caller gets its end only after the navigation has succeeded.
    co_return ports->first;
}

// redirectTo, switchTab and reLaunch: the target's instance, its opener gone.
template <NavigationKind Kind>
asio::awaitable<Settled> replace_page(vesk::Context context, TargetOptions options) {
    auto target = resolve_target(context, options);
    if (!target) co_return std::unexpected(std::move(target.error()));
    // Decides how the instance is obtained. switchTab and reLaunch go through open_page_instance
    // every time; redirectTo does so only when its target is the page already shown.
    bool own_page = Kind != NavigationKind::RedirectTo;
    if constexpr (Kind == NavigationKind::RedirectTo) {
        if (auto tab_bar = ovapp::current_tab_bar(*target->app)) {
            // Both sides are reduced to the same key before they are compared, so the route's form
            // need not match the configured tab path exactly.
            const auto key = ovapp::tab_route_key(target->route);
            for (const auto& item : tab_bar->items)
                if (ovapp::tab_route_key(item.page_path) == key)
                    co_return std::unexpected(js_error_invalid_arg("redirectTo cannot navigate to a tabBar page"));
        }
        const auto current = ovapp::current_page_path(*target->app);
        // Redirecting from a page to itself gives true, and redirecting to another page gives
        // false. Without a current page it is false too.
        own_page = current && *current == ovapp::target_page_key(*target->app, target->route);
    }
    PoolJob<PagePtr> prepare = [app = target->app, route = target->route, own_page]() -> std::expected<PagePtr, ApiError> {
        return own_page ? ovapp::open_page_instance(app, route) : ovapp::find_or_create_page_instance(app, route);
    };
    auto page = co_await off_worker<PagePtr>(std::move(prepare));
    if (!page) co_return std::unexpected(std::move(page.error()));
    auto service = co_await target_service(context, *target, *page);
    if (!service) co_return std::unexpected(std::move(service.error()));
    // The instance may be one that an earlier navigateTo opened, and its old opener would
    // otherwise remain visible to the page.
    clear_opener(context, *service);
    if (auto done = co_await navigate_current(*target, Kind); !done) co_return std::unexpected(std::move(done.error()));
    co_return context.undefined();
}

asio::awaitable<Settled> navigate_back(vesk::Context context, std::uint32_t count) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    // The page on top is the starting point from which page_stack_pop counts back.
    auto from = current_page(**app);
    if (!from) co_return std::unexpected(std::move(from.error()));
    PoolJob<bool> pop = [from = *from, count]() -> std::expected<bool, ApiError> {
        if (auto done = ovapp::page_stack_pop(from, count); !done) return std::unexpected(ovapp_error_to_js_error(done.error()));
        return true;
    };
    auto popped = co_await off_worker<bool>(std::move(pop));
    if (!popped) co_return std::unexpected(std::move(popped.error()));
    // Read after the pop, so this is the path of the page that has come to the front.
    const auto path = ovapp::current_page_path(**app);
    // The promise waits until the revealed page's web view is ready. If there is no current path,
    // or no stacked page has it, the call succeeds without waiting.
    if (auto revealed = path ? ovapp::stacked_page_by_path(**app, *path) : nullptr) {
        if (auto ready = co_await navigation::wait_webview_ready(revealed); !ready)
            co_return std::unexpected(js_error_internal(to_string(ready.error())));
    }
    co_return context.undefined();
}

// The query must be an object, as convert_object is its converter. It stays a script value here
// and becomes JSON only in resolve_target.
std::expected<TargetOptions, ApiError> read_target_options(const vesk::Value& argument) {
    auto object = dialog_options(argument);
    if (!object) return std::unexpected(std::move(object.error()));
    TargetOptions options;
    auto done = RecordReader(*object)
                    .optional<std::string>("page", "page", options.page, convert_text)
                    .optional<std::string>("path", "path", options.path, convert_text)
                    .optional<vesk::Value>("query", "query", options.query, convert_object)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return options;
}

// The task body is a template argument, so each operation gets a plain function of its own to
// register, and all four forward operations share this reading of the options.
template <asio::awaitable<Settled> (*Body)(vesk::Context, TargetOptions)>
vesk::Result<vesk::Value> target_member(const vesk::CallInfo& call) {
    auto options = read_target_options(call.arg(0));
    if (!options) return std::unexpected(std::move(options.error()));
    return surface::settle_with(call.context, Body(call.context, std::move(*options)));
}

vesk::Result<vesk::Value> navigate_back_member(const vesk::CallInfo& call) {
    // The argument may be left out: navigateBack() and navigateBack({}) both go back one page, and
    // navigateBack({delta: 2}) goes back two. Any argument other than undefined must be an object.
    std::optional<std::uint32_t> delta;
    if (const auto argument = call.arg(0); !argument.is_undefined()) {
        auto object = dialog_options(argument);
        if (!object) return std::unexpected(std::move(object.error()));
        if (auto done = RecordReader(*object).optional<std::uint32_t>("delta", "delta", delta, convert_u32).finish(); !done)
            return std::unexpected(std::move(done.error()));
    }
    return surface::settle_with(call.context, navigate_back(call.context, delta.value_or(1)));
}

}  // namespace

// redirectTo, switchTab and reLaunch are one coroutine with three navigation kinds; navigateBack
// has its own member because it takes a count instead of a target.
void register_router_operations() {
    register_ov_operation("navigateTo", target_member<navigate_to>);
    register_ov_operation("navigateBack", navigate_back_member);
    register_ov_operation("redirectTo", target_member<replace_page<NavigationKind::RedirectTo>>);
    register_ov_operation("switchTab", target_member<replace_page<NavigationKind::SwitchTab>>);
    register_ov_operation("reLaunch", target_member<replace_page<NavigationKind::ReLaunch>>);
}

}  // namespace orvane::logic::ui
