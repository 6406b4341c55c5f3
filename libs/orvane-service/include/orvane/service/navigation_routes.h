#pragma once
// Navigation routes: named entry points that product code offers (a feature
// that is not a mini-app page), and the process-wide registry that holds them.
//
// Extensions append their routes during start-up; the bootstrap installs the
// collected list once. Before that, route targets are "not registered yet";
// afterwards the registry never changes.
//
// Threads: any thread. Lookups copy the route out; handlers are called by the
// dispatch without any lock held.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/service/navigation_target.h"

namespace orvane::service {

// One named route. Dispatching a route target calls `handler` with the
// target's params; its error goes to the navigation failure report.
// A declared parameter of a route: a target's params are checked against
// these before the route is opened.
struct RouteParam {
    enum class Kind : std::uint8_t { String, Number, Boolean, Any };
    std::string name;
    Kind kind = Kind::Any;
    bool required = false;
};

struct NavigationRoute {
    std::string name;
    std::function<std::expected<void, NavigationError>(const nlohmann::ordered_json& params)> handler;
    std::vector<RouteParam> params;
};

enum class RouteRegistryError : std::uint8_t {
    AlreadyInstalled,  // "navigation routes were already installed"
};
std::string_view to_string(RouteRegistryError error);

// Installs `routes` as the registry, indexed by name (a later route with the
// same name replaces an earlier one); gives the number of routes kept. A
// second installation fails with AlreadyInstalled and changes nothing.
std::expected<std::size_t, RouteRegistryError> install_navigation_routes(std::vector<NavigationRoute> routes);

// Whether the registry is installed.
bool navigation_routes_installed();

// A copy of the route named `name`; none before installation or when unknown.
std::optional<NavigationRoute> find_navigation_route(std::string_view name);

}  // namespace orvane::service
