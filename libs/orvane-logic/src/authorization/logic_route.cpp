/*
 * Decides which script callers may use the guarded host members. A context is first resolved to
 * its caller, whose role is then held against the policy in a fixed route table; the result is
 * either the caller or a refusal naming the route. The two preference getters at the end run this
 * gate themselves before they read any state. The table is indexed by the numeric value of
 * LogicRoute, so enum and rows must stay in step.
 */
#include "authorization/logic_route.h"

#include <array>
#include <utility>

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic {
namespace {

using ovapp::bridge::AppCaller;
using ovapp::bridge::AppSessionRole;
using ovapp::bridge::HostCallContext;
constexpr auto kAny = LogicRoutePolicy::AnyApp;
constexpr auto kControl = LogicRoutePolicy::ControlAppOnly;

// A row does not name its enumerator; its position is the sole link. Inserting a row in another
// place than in LogicRoute would give the routes after it the wrong name and policy, and the
// compiler would not notice.
struct RouteRow {
    std::string_view name;
    LogicRoutePolicy policy;
};

// In the order of LogicRoute.
constexpr std::array<RouteRow, kLogicRouteCount> kRoutes = {{
    {"ov.host.exit", kControl},
    {"ov.host.getServiceEnv", kControl},
    {"ov.host.toggleServiceEnv", kControl},
    {"ov.host.setBadge", kControl},
    {"ov.host.cache.size", kControl},
    {"ov.host.cache.clear", kControl},
    {"ov.host.control.appearance.getPreference", kControl},
    {"ov.host.control.appearance.setPreference", kControl},
    {"ov.host.control.appearance.watchPreference", kControl},
    {"ov.host.control.displayLanguage.getPreference", kControl},
    {"ov.host.control.displayLanguage.setPreference", kControl},
    {"ov.host.control.displayLanguage.watchPreference", kControl},
    {"ov.host.checkUpdate", kControl},
    {"ov.host.checkUpdate.apply", kControl},
    {"ov.host.screenshot", kControl},
    {"ov.host.autostart.isEnabled", kControl},
    {"ov.host.autostart.setEnabled", kControl},
    {"ov.host.notification.getPermission", kAny},
    {"ov.host.notification.requestPermission", kAny},
    {"ov.host.notification.show", kAny},
    {"ov.host.notification.cancel", kAny},
    {"ov.host.notification.cancelAll", kAny},
    {"ov.host.banner.show", kAny},
    {"ov.host.banner.dismiss", kAny},
    {"ov.tray.setIcon", kControl},
    {"ov.tray.setTitle", kControl},
    {"ov.tray.setMenu", kControl},
    {"ov.tray.onClick", kControl},
    {"ov.tray.show", kControl},
    {"ov.tray.hide", kControl},
    {"ov.shell.sidebarActions.replace", kControl},
    {"ov.shell.sidebarActions.update", kControl},
    {"ov.shell.sidebarActions.remove", kControl},
    {"ov.shell.openApp", kControl},
    {"ov.shell.openBuiltin", kControl},
    {"ov.shell.openDeclared", kControl},
    {"ov.shell.getApp", kControl},
    {"ov.shell.getDeclared", kControl},
    {"ov.shell.setAppDisplay", kControl},
    {"ov.shell.openApp.hostTerminalSettings", kControl},
    {"ov.surface.bringToFront", kAny},
}};

// Only Home counts as the Control app. A ControlSurface keeps a role of its own, which
// `check_logic_route_policy` does not accept for Control-only routes.
AppSessionRole role_of_kind(ovapp::OvAppKind kind) {
    switch (kind) {
        case ovapp::OvAppKind::Home: return AppSessionRole::ControlApp;
        case ovapp::OvAppKind::ControlSurface: return AppSessionRole::ControlSurface;
        case ovapp::OvAppKind::Regular: break;
    }
    return AppSessionRole::Ordinary;
}

}  // namespace

// `at` throws std::out_of_range for a value cast from outside the table instead of reading past
// it.
std::string_view logic_route_name(LogicRoute route) { return kRoutes.at(static_cast<std::size_t>(route)).name; }

std::optional<LogicRoute> logic_route_for_member(std::string_view ov_path) {
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        const auto name = kRoutes[i].name;
        // "host.exit" has 9 characters and matches "ov.host.exit" with 12. Comparing lengths makes
        // it a whole-name match, so "host.checkUpdate" does not hit "ov.host.checkUpdate.apply". A
        // path that already starts with "ov." finds nothing.
        if (name.size() == ov_path.size() + 3 && name.starts_with("ov.") && name.substr(3) == ov_path)
            return static_cast<LogicRoute>(i);
    }
    return std::nullopt;
}

LogicRoutePolicy logic_route_policy(LogicRoute route) { return kRoutes.at(static_cast<std::size_t>(route)).policy; }

// A full mini-app is described by `host_call_context_for_app`; for another kind of instance the
// caller is put together by hand below. Either way the result holds enough for the role check.
vesk::Result<HostCallContext> caller_from_js_context(const vesk::Context& context) {
    auto instance = ovapp::appservice::ovapp_from_js_context(context);
    if (!instance) return std::unexpected(std::move(instance.error()));
    if (auto app = std::dynamic_pointer_cast<ovapp::OvApp>(*instance)) return ovapp::bridge::host_call_context_for_app(app);
    // An instance that is not a full mini-app carries only its identity and kind.
    AppCaller caller;
    caller.app_id = std::make_shared<const std::string>((*instance)->app_id());
    caller.session = (*instance)->session_id();
    // The role comes from the instance's kind, so such an instance can still pass as the Control
    // app if its kind is Home.
    caller.role = role_of_kind((*instance)->kind());
    return HostCallContext(std::move(caller));
}

std::optional<LogicRoute> check_logic_route_policy(const HostCallContext& caller, LogicRoute route) {
    const auto* app = std::get_if<AppCaller>(&caller);
    // Comes before the policy test, so a caller that is not an app is refused even on AnyApp
    // routes.
    if (!app) return route;
    if (logic_route_policy(route) == LogicRoutePolicy::AnyApp) return std::nullopt;
    // For `ov.host.exit` a ControlApp passes, while Ordinary and ControlSurface get the route back
    // as refused.
    if (app->role == AppSessionRole::ControlApp) return std::nullopt;
    return route;
}

// For HostExit the text reads "ov.host.exit is only available in the Control app".
ApiError route_permission_denied_error(LogicRoute route) {
    return js_error_with_code(3000, std::string(logic_route_name(route)) + " is only available in the Control app");
}

vesk::Result<HostCallContext> authorize_logic_route(const vesk::Context& context, LogicRoute route) {
    auto caller = caller_from_js_context(context);
    if (!caller) return caller;
    // A set optional means refusal here, the reverse of the usual reading; swapping the test would
    // let the refused callers in.
    if (auto refused = check_logic_route_policy(*caller, route)) return std::unexpected(route_permission_denied_error(*refused));
    return caller;
}

vesk::Result<std::string> get_appearance_preference(const vesk::Context& context) {
    if (auto allowed = authorize_logic_route(context, LogicRoute::HostControlAppearanceGetPreference); !allowed)
        return std::unexpected(std::move(allowed.error()));
    // Any number other than 0 and 1 reads as dark, so a new value needs its own case here.
    switch (ovapp::host_appearance_override()) {
        case 0: return std::string("auto");
        case 1: return std::string("light");
        default: return std::string("dark");
    }
}

vesk::Result<std::string> get_display_language_preference(const vesk::Context& context) {
    if (auto allowed = authorize_logic_route(context, LogicRoute::HostControlDisplayLanguageGetPreference); !allowed)
        return std::unexpected(std::move(allowed.error()));
    // `value_or` yields a string of its own, so nothing refers to the temporary state once this
    // returns.
    return ovapp::current_display_language_state().first.preference.value_or("auto");
}

}  // namespace orvane::logic
