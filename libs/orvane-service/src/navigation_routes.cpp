#include "orvane/service/navigation_routes.h"

#include <map>
#include <mutex>

namespace orvane::service {
namespace {

struct Registry {
    std::mutex mutex;
    std::optional<std::map<std::string, NavigationRoute, std::less<>>> routes;  // none until installed
};

Registry& registry() {
    static auto* instance = new Registry;  // used by detached tasks until exit
    return *instance;
}

}  // namespace

std::string_view to_string(RouteRegistryError error) {
    switch (error) {
        case RouteRegistryError::AlreadyInstalled: return "navigation routes were already installed";
    }
    return "navigation routes were already installed";
}

std::expected<std::size_t, RouteRegistryError> install_navigation_routes(std::vector<NavigationRoute> routes) {
    std::map<std::string, NavigationRoute, std::less<>> indexed;
    for (auto& route : routes) {
        auto name = route.name;
        indexed.insert_or_assign(std::move(name), std::move(route));
    }
    std::lock_guard lock(registry().mutex);
    if (registry().routes) return std::unexpected(RouteRegistryError::AlreadyInstalled);
    const auto count = indexed.size();
    registry().routes = std::move(indexed);
    return count;
}

bool navigation_routes_installed() {
    std::lock_guard lock(registry().mutex);
    return registry().routes.has_value();
}

std::optional<NavigationRoute> find_navigation_route(std::string_view name) {
    std::lock_guard lock(registry().mutex);
    if (!registry().routes) return std::nullopt;
    auto it = registry().routes->find(name);
    if (it == registry().routes->end()) return std::nullopt;
    return it->second;
}

namespace testing {
void reset_navigation_routes() {
    std::lock_guard lock(registry().mutex);
    registry().routes.reset();
}
}  // namespace testing

}  // namespace orvane::service
