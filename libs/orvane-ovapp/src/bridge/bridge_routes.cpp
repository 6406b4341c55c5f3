#include "orvane/ovapp/bridge/bridge_routes.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include <orvane/log/logging.h>

#include "orvane/ovapp/testing/reset_hooks.h"

namespace orvane::ovapp {
namespace {

constexpr std::string_view kLogTarget = "orvane::bridge";

struct RouteTable {
    std::mutex mutex;
    std::map<std::string, HostMethodRoute, std::less<>> routes;
    bool page_bridge_registered = false;  // guarded by `mutex`
};

RouteTable& route_table() {
    static auto* table = new RouteTable;  // read by detached threads until exit
    return *table;
}

}  // namespace

std::string_view to_string(BridgeRouteAudience audience) {
    switch (audience) {
        case BridgeRouteAudience::AppSessionOnly: return "AppSessionOnly";
        case BridgeRouteAudience::AnyAuthenticated: return "AnyAuthenticated";
        case BridgeRouteAudience::ControlAppOnly: return "ControlAppOnly";
        case BridgeRouteAudience::ControlSurfaceOnly: return "ControlSurfaceOnly";
        case BridgeRouteAudience::BrowserControlOnly: return "BrowserControlOnly";
        case BridgeRouteAudience::ControlAppOrBrowserOnly: return "ControlAppOrBrowserOnly";
    }
    return "AppSessionOnly";
}

std::string_view to_string(HostRouteMode mode) { return mode == HostRouteMode::Stream ? "stream" : "call"; }

std::string HostRouteError::to_string() const {
    if (kind == Kind::ReservedNamespace)
        return "host namespace 'channel' is reserved by the JS API; choose a different namespace";
    return fmt::format("duplicate effective route registration for host.{}", route_key);
}

OvAppError host_method_unavailable(std::string_view route_key) {
    return OvAppError::unsupported_operation(fmt::format("host.{} is not available in this host", route_key));
}

std::expected<void, HostRouteError> register_host_route(HostMethodRegistration registration) {
    std::string key = registration.namespace_name + "." + registration.method;
    if (registration.namespace_name == "channel")
        return std::unexpected(HostRouteError{HostRouteError::Kind::ReservedNamespace, std::move(key)});
    if (!registration.handler) {
        registration.handler = [key](const std::optional<std::string>&) -> HostMethodResult {
            return std::unexpected(host_method_unavailable(key));
        };
    }
    HostMethodRoute route{registration.mode, registration.audience,
                          std::make_shared<const HostMethodHandler>(std::move(registration.handler))};
    auto& table = route_table();
    std::lock_guard lock(table.mutex);
    if (table.routes.contains(key))
        return std::unexpected(HostRouteError{HostRouteError::Kind::DuplicateRoute, std::move(key)});
    table.routes.emplace(std::move(key), std::move(route));
    return {};
}

std::optional<HostMethodRoute> find_host_method(std::string_view route_key) {
    auto& table = route_table();
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end()) return std::nullopt;
    return found->second;
}

std::optional<BridgeRouteAudience> bridge_route_audience(std::string_view route_key) {
    auto& table = route_table();
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end()) return std::nullopt;
    return found->second.audience;
}

std::vector<std::string> registered_host_routes() {
    auto& table = route_table();
    std::lock_guard lock(table.mutex);
    std::vector<std::string> keys;
    keys.reserve(table.routes.size());
    for (const auto& [key, route] : table.routes) keys.push_back(key);
    return keys;
}

void register_page_bridge_host_methods() {
    {
        auto& table = route_table();
        std::lock_guard lock(table.mutex);
        if (table.page_bridge_registered) return;
        table.page_bridge_registered = true;
    }
    static constexpr std::pair<std::string_view, std::string_view> kMethods[] = {
        {"device", "makePhoneCall"},     {"device", "openUrl"},
        {"navigation", "navigateTo"},    {"navigation", "navigateBack"},
        {"navigation", "setLeaveGuard"}, {"navigation", "leave"},
        {"navigation", "redirectTo"},    {"navigation", "switchTab"},
        {"navigation", "reLaunch"},      {"navigator", "navigateToApp"},
        {"navigator", "navigateBackApp"},
    };
    for (const auto& [ns, method] : kMethods) {
        auto added = register_host_route(HostMethodRegistration{std::string(ns), std::string(method),
                                                                HostRouteMode::Call,
                                                                BridgeRouteAudience::AppSessionOnly, nullptr});
        if (!added) log::error(kLogTarget, "{}", added.error().to_string());
    }
}

namespace testing {
void reset_host_routes() {
    auto& table = route_table();
    std::lock_guard lock(table.mutex);
    table.routes.clear();
    table.page_bridge_registered = false;
}
}  // namespace testing

}  // namespace orvane::ovapp
