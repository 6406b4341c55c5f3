#pragma once
// The gate of host-wide `ov` members: a fixed table of guarded routes, each
// open to any mini-app or to the Control app only, and the check every
// guarded function runs for its caller before it does its work.
//
// Threads: the route index is built once on first use from any thread; the
// functions that take a context run on its worker thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/context.h>

#include "orvane/logic/api_error.h"
#include "orvane/ovapp/bridge/session.h"

namespace orvane::logic {

enum class LogicRoute : std::uint8_t {
    HostExit,
    HostGetServiceEnv,
    HostToggleServiceEnv,
    HostSetBadge,
    HostCacheSize,
    HostCacheClear,
    HostControlAppearanceGetPreference,
    HostControlAppearanceSetPreference,
    HostControlAppearanceWatchPreference,
    HostControlDisplayLanguageGetPreference,
    HostControlDisplayLanguageSetPreference,
    HostControlDisplayLanguageWatchPreference,
    HostCheckUpdate,
    HostCheckUpdateApply,
    HostScreenshot,
    HostAutostartIsEnabled,
    HostAutostartSetEnabled,
    HostNotificationGetPermission,
    HostNotificationRequestPermission,
    HostNotificationShow,
    HostNotificationCancel,
    HostNotificationCancelAll,
    HostBannerShow,
    HostBannerDismiss,
    TraySetIcon,
    TraySetTitle,
    TraySetMenu,
    TrayOnClick,
    TrayShow,
    TrayHide,
    ShellSidebarActionsReplace,
    ShellSidebarActionsUpdate,
    ShellSidebarActionsRemove,
    ShellOpenApp,
    ShellOpenBuiltin,
    ShellOpenDeclared,
    ShellGetApp,
    ShellGetDeclared,
    ShellSetAppDisplay,
    ShellOpenAppHostTerminalSettings,
    SurfaceBringToFront,
};
inline constexpr std::size_t kLogicRouteCount = 41;

enum class LogicRoutePolicy : std::uint8_t { AnyApp = 0, ControlAppOnly = 2 };

// The dotted path of the member the route guards.
std::string_view logic_route_name(LogicRoute route);
// The route guarding the member at `ov_path` (relative to `ov`: "host.exit"), or none.
std::optional<LogicRoute> logic_route_for_member(std::string_view ov_path);
LogicRoutePolicy logic_route_policy(LogicRoute route);

// The caller of a call from `context`: the mini-app form, or the error of
// the instance lookup (no live mini-app) unchanged.
vesk::Result<ovapp::bridge::HostCallContext> caller_from_js_context(const vesk::Context& context);

// The refused route, or none when `caller` may call it. A caller without a
// mini-app is refused everywhere.
std::optional<LogicRoute> check_logic_route_policy(const ovapp::bridge::HostCallContext& caller, LogicRoute route);

// Business error 3000, detail "<route name> is only available in the Control app".
ApiError route_permission_denied_error(LogicRoute route);

// The caller when it may call `route`; else the caller lookup's error or the
// refusal.
vesk::Result<ovapp::bridge::HostCallContext> authorize_logic_route(const vesk::Context& context, LogicRoute route);

// Bodies of ov.host.control.appearance.getPreference and
// ov.host.control.displayLanguage.getPreference: "auto", "light" or "dark";
// "auto" or the chosen language tag.
vesk::Result<std::string> get_appearance_preference(const vesk::Context& context);
vesk::Result<std::string> get_display_language_preference(const vesk::Context& context);

}  // namespace orvane::logic
