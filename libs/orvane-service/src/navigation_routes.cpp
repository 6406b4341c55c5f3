/*
 * Holds the table of named navigation routes in the process state, where it can be installed once
 * and then searched by name. The table is filled completely before it is published as const, and a
 * second installation is refused, leaving the first in place.
 */
#include "orvane/service/navigation_routes.h"

#include <map>
#include <memory>

#include "process_state.h"

namespace orvane::service {
namespace {

using RouteTable = detail::NavigationRouteTable;

}  // namespace

std::string_view to_string(RouteRegistryError error) {
    switch (error) {
        case RouteRegistryError::AlreadyInstalled: return "navigation routes were already installed";
    }
    return "navigation routes were already installed";
}

std::expected<std::size_t, RouteRegistryError> install_navigation_routes(std::vector<NavigationRoute> routes) {
    auto indexed = std::make_shared<RouteTable>();
    for (auto& route : routes) {
        auto name = route.name;
        // A later route replaces an earlier one with the same name, so the returned count is of
        // distinct names: three routes of which two share a name give 2.
        indexed->insert_or_assign(std::move(name), std::move(route));
    }
    const auto count = indexed->size();
    if (!detail::StateRef()->installed.set_once(&detail::Installed::routes, std::shared_ptr<const RouteTable>(std::move(indexed))))
        return std::unexpected(RouteRegistryError::AlreadyInstalled);
    return count;
}

bool navigation_routes_installed() { return detail::StateRef()->installed.get(&detail::Installed::routes) != nullptr; }

std::optional<NavigationRoute> find_navigation_route(std::string_view name) {
    const auto routes = detail::StateRef()->installed.get(&detail::Installed::routes);
    if (!routes) return std::nullopt;
    auto it = routes->find(name);
    if (it == routes->end()) return std::nullopt;
    return it->second;
}

}  // namespace orvane::service
