#include "orvane/control_runtime/control_routes.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "orvane/control_runtime/app_platform.h"
#include "control_routes_state.h"

namespace orvane::control_runtime {

ControlRoutes::ControlRoutes() : state_(std::make_unique<State>()) {}
ControlRoutes::~ControlRoutes() = default;

void ControlRoutes::install_handlers(RouterHandlers handlers) {
    state_->installed.replace(&InstalledRoutes::handlers, std::make_shared<RouterHandlers>(std::move(handlers)));
}

RouterHandlers ControlRoutes::handlers() const {
    const auto installed = state_->installed.get(&InstalledRoutes::handlers);
    return installed ? *installed : RouterHandlers{};
}

void ControlRoutes::install_window_backend(std::shared_ptr<WindowBackend> backend) {
    state_->installed.replace(&InstalledRoutes::backend, std::move(backend));
}

std::shared_ptr<WindowBackend> ControlRoutes::window_backend() const {
    return state_->installed.get(&InstalledRoutes::backend);
}

void ControlRoutes::install_app_link_dispatcher(AppLinkDispatcher dispatcher) {
    state_->installed.replace(&InstalledRoutes::app_links,
                              dispatcher ? std::make_shared<AppLinkDispatcher>(std::move(dispatcher)) : nullptr);
}

int ControlRoutes::dispatch_app_link(std::string_view url) const {
    const auto dispatcher = state_->installed.get(&InstalledRoutes::app_links);
    return dispatcher ? (*dispatcher)(url) : -1;
}

void ControlRoutes::install_current_tab_lookup(std::function<std::optional<std::string>()> lookup) {
    state_->installed.replace(&InstalledRoutes::current_tab,
                              lookup ? std::make_shared<CurrentTabLookup>(std::move(lookup)) : nullptr);
}

std::optional<std::string> ControlRoutes::current_tab() const {
    const auto lookup = state_->installed.get(&InstalledRoutes::current_tab);
    return lookup ? (*lookup)() : std::nullopt;
}

void ControlRoutes::register_namespace(std::string_view name, ControlNamespaceHandler handler) {
    if (is_reserved_control_namespace(name)) {
        // A programming error in the product: stop here rather than route its calls.
        fmt::print(stderr, "control namespace `{}` is reserved by Orvane\n", name);
        std::abort();
    }
    std::lock_guard lock(state_->namespaces_mutex);
    for (auto& entry : state_->namespaces) {
        if (entry.first == name) {
            entry.second = handler;
            return;
        }
    }
    state_->namespaces.emplace_back(std::string(name), handler);
}

std::optional<ControlNamespaceHandler> ControlRoutes::find_namespace(std::string_view name) const {
    std::lock_guard lock(state_->namespaces_mutex);
    for (const auto& entry : state_->namespaces)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

std::vector<std::string> ControlRoutes::namespaces() const {
    std::lock_guard lock(state_->namespaces_mutex);
    std::vector<std::string> names;
    for (const auto& entry : state_->namespaces) names.push_back(entry.first);
    return names;
}

bool ControlRoutes::is_extra_namespace(std::string_view name) const {
    return !is_reserved_control_namespace(name) && find_namespace(name).has_value();
}

}  // namespace orvane::control_runtime
