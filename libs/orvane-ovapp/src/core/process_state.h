#pragma once
// The process-wide slots and caches of the core layer, declared here so that
// the library's test support can put them back between tests. Product code
// reaches each only through the functions of its own file. The slots are
// leaked: a blocking job, a refresh or a worker may still read them while the
// process exits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orvane/base/hook_slot.h"
#include "orvane/base/in_flight_keys.h"
#include "orvane/base/owner_registration.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::ovapp {
class MiniApps;
}  // namespace orvane::ovapp

namespace orvane::ovapp::detail {

// The core layers' part of MiniApps (mini_apps.h).
struct CoreState {};

// The registered owner's part of type State (CoreState, SessionState), or the
// library's own while none is registered; the owner stays while this lives.
// Defined for each part in mini_apps.cpp.
template <class State>
class StateRef {
public:
    StateRef();
    StateRef(const StateRef&) = delete;
    StateRef& operator=(const StateRef&) = delete;

    State* operator->() const { return state_; }
    State& operator*() const { return *state_; }

private:
    base::OwnerRegistration<MiniApps>::Lease lease_;
    State* state_;
};
using CoreStateRef = StateRef<CoreState>;

// metadata_database.cpp
std::mutex& metadata_database_mutex();
std::shared_ptr<MetadataDatabase>& metadata_database_slot();

// registry_provider.cpp
std::mutex& registry_provider_mutex();
std::shared_ptr<OvAppRegistryProvider>& registry_provider_slot();

// page_instance.cpp: whether the home app's first frame was seen.
std::atomic<bool>& first_frame_seen();

// grants.cpp
using GrantResolverSlot = base::HookSlot<const NativeResourceGrantResolver>;
GrantResolverSlot& app_resource_grant_slot();
GrantResolverSlot& devtools_grant_slot();

// registry_records.cpp: the clocks (empty slots read the real clocks), the
// record memo, the app-display cache and the refresh bookkeeping.
using RegistryMonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using RegistryUnixClock = std::function<std::int64_t()>;
base::HookSlot<RegistryMonotonicClock>& registry_monotonic_clock_slot();
base::HookSlot<RegistryUnixClock>& registry_unix_clock_slot();
struct RegistryMemo {
    std::mutex mutex;
    std::map<std::string, std::pair<std::optional<RegistryRecord>, std::chrono::steady_clock::time_point>, std::less<>>
        entries;
};
RegistryMemo& registry_memo();
struct AppDisplayCache {
    std::mutex mutex;
    // Absent row: none.
    std::map<std::string, std::optional<AppDisplayRecord>, std::less<>> entries;
};
AppDisplayCache& app_display_cache();
struct RegistryRefreshState {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> attempts;
};
RegistryRefreshState& registry_refresh_state();
base::InFlightKeys& running_registry_refreshes();

}  // namespace orvane::ovapp::detail
