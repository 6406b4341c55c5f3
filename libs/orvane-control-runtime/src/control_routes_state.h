#pragma once
// The holders behind ControlRoutes, shared by the files that serve with them.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/set_once_members.h"
#include "orvane/control_runtime/control_routes.h"

namespace orvane::control_runtime {

using CurrentTabLookup = std::function<std::optional<std::string>()>;

// What the layers above hand in at start-up; each a later call replaces (a
// null one empties it). One lock for all, held only to copy or swap a pointer.
struct InstalledRoutes : base::SetOnceMembers<InstalledRoutes> {
    std::shared_ptr<RouterHandlers> handlers;
    std::shared_ptr<RunnerServices> runner_services;
    std::shared_ptr<WindowBackend> backend;
    std::shared_ptr<AppLinkDispatcher> app_links;
    std::shared_ptr<CurrentTabLookup> current_tab;
};

struct ControlRoutes::State {
    InstalledRoutes installed;

    // What runner.set changes while no runner services are installed.
    std::mutex preference_mutex;
    std::optional<std::string> preference;
    std::uint64_t preference_revision = 0;

    mutable std::mutex namespaces_mutex;
    std::vector<std::pair<std::string, ControlNamespaceHandler>> namespaces;
};

}  // namespace orvane::control_runtime
