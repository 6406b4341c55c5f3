// The host methods of the browser's internal pages and the shell's set-up.
#include <mutex>
#include <string>
#include <string_view>

#include "orvane/browser_shell/browser_shell.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

using ovapp::BridgeRouteAudience;
using ovapp::HostRouteMode;

constexpr std::string_view kLogTarget = "orvane_browser_shell";

struct RouteEntry {
    std::string_view namespace_name;
    std::string_view method;
    HostRouteMode mode;
    BridgeRouteAudience audience;
};

constexpr auto B = BridgeRouteAudience::BrowserControlOnly;
constexpr auto C = BridgeRouteAudience::ControlAppOrBrowserOnly;
constexpr auto Call = HostRouteMode::Call;
constexpr auto Stream = HostRouteMode::Stream;

// Registration order matters only for logs; the table is the pages' contract.
constexpr RouteEntry kRoutes[] = {
    {"downloads", "list", Call, B},           {"downloads", "clearCompleted", Call, B},
    {"downloads", "remove", Call, B},         {"downloads", "cancel", Call, B},
    {"downloads", "pause", Call, B},          {"downloads", "retry", Call, B},
    {"downloads", "resume", Call, B},         {"downloads", "open", Call, B},
    {"downloads", "reveal", Call, B},         {"downloads", "watch", Stream, B},
    {"bookmarks", "list", Call, B},           {"bookmarks", "add", Call, B},
    {"bookmarks", "remove", Call, B},         {"bookmarks", "toggle", Call, B},
    {"bookmarks", "getStatus", Call, B},      {"bookmarks", "rename", Call, B},
    {"bookmarks", "move", Call, B},           {"bookmarks", "reorder", Call, B},
    {"bookmarks", "setPinned", Call, B},      {"bookmarks", "createGroup", Call, B},
    {"bookmarks", "renameGroup", Call, B},    {"bookmarks", "deleteGroup", Call, B},
    {"bookmarks", "reorderGroups", Call, B},  {"bookmarks", "importHtml", Call, B},
    {"bookmarks", "exportHtml", Call, B},     {"bookmarks", "watch", Stream, B},
    {"tabs", "recentlyClosed", Call, B},      {"tabs", "reopen", Call, B},
    {"shell", "pins", Call, C},               {"shell", "reorderPins", Call, C},
    {"history", "list", Call, B},             {"history", "remove", Call, B},
    {"history", "clear", Call, B},            {"history", "watch", Stream, B},
    {"privacy", "getUsage", Call, B},         {"privacy", "clearCache", Call, B},
    {"privacy", "clearAllSiteData", Call, B}, {"privacy", "clearBrowsingData", Call, B},
    {"privacy", "clearSiteData", Call, B},    {"privacy", "getSiteDataContext", Call, B},
    {"app", "getInfo", Call, B},              {"downloads", "getSettings", Call, B},
    {"downloads", "chooseDirectory", Call, B}, {"downloads", "resetDirectory", Call, B},
};

ovapp::HostMethodResult get_info(const std::optional<std::string>&) {
    return browser_app_info();
}

}  // namespace

void register_browser_shell_host_methods() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& route : kRoutes) {
            ovapp::HostMethodHandler handler;
            // Without a handler the registry answers "not available".
            if (route.namespace_name == "app" && route.method == "getInfo") handler = get_info;
            ovapp::register_host_route(ovapp::HostMethodRegistration{std::string(route.namespace_name),
                                                                     std::string(route.method), route.mode,
                                                                     route.audience, std::move(handler)});
        }
    });
}

void complete_browser_shell_setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_browser_shell_host_methods();
        detail::load_bookmarks_at_start();
    });
}

}  // namespace orvane::browser_shell
