#pragma once
// The holders behind ControlRoutes, shared by the files that serve with them.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/hook_slot.h"
#include "orvane/control_runtime/control_routes.h"

namespace orvane::control_runtime {

using CurrentTabLookup = std::function<std::optional<std::string>()>;

struct ControlRoutes::State {
    base::HookSlot<RouterHandlers> handlers;
    base::HookSlot<RunnerServices> runner_services;
    base::HookSlot<WindowBackend> backend;
    base::HookSlot<AppLinkDispatcher> app_links;
    base::HookSlot<CurrentTabLookup> current_tab;

    // What runner.set changes while no runner services are installed.
    std::mutex preference_mutex;
    std::optional<std::string> preference;
    std::uint64_t preference_revision = 0;

    mutable std::mutex namespaces_mutex;
    std::vector<std::pair<std::string, ControlNamespaceHandler>> namespaces;
};

}  // namespace orvane::control_runtime
