#pragma once
// The state behind the core layer's free functions: the core part of MiniApps
// (mini_apps.h). Product code
// reaches each member only through the functions of its own file, each
// through a CoreStateRef held for the call (never across a suspension).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/hook_slot.h"
#include "orvane/base/in_flight_keys.h"
#include "orvane/base/owner_registration.h"
#include "orvane/base/set_once_members.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/core/teardown.h"

namespace orvane::ovapp {
class MiniApps;
}  // namespace orvane::ovapp

namespace orvane::ovapp::detail {

// registry_records.cpp: the clocks (MiniAppsGiven; empty: the real ones), the
// record memo, the app-display cache and the refresh bookkeeping.
using RegistryMonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using RegistryUnixClock = std::function<std::int64_t()>;
struct RegistryMemo {
    std::mutex mutex;
    std::map<std::string, std::pair<std::optional<RegistryRecord>, std::chrono::steady_clock::time_point>, std::less<>>
        entries;
};
struct AppDisplayCache {
    std::mutex mutex;
    // Absent row: none.
    std::map<std::string, std::optional<AppDisplayRecord>, std::less<>> entries;
};
struct RegistryRefreshState {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> attempts;
};
// display_language.cpp: the language until the system's is known.
inline constexpr std::string_view kFallbackDisplayLanguage = "en-US";

// page_instance.cpp: view calls waiting for their page's answer.
struct PendingViewCall {
    std::string page_instance_id;
    messaging::OneshotSender<ViewCallReply> reply;
    std::optional<std::uint64_t> binding;
};
struct PendingViewCalls {
    std::mutex mutex;
    std::uint64_t counter = 0;  // the last id given; ids start at 1
    std::atomic<std::uint64_t> logic_counter{0};  // the next "lv_" number
    // Keyed by the id on the wire: the host's "vc_" calls and logic's "lv_" calls.
    std::map<std::string, PendingViewCall, std::less<>> calls;
};

// appearance.cpp
struct HostAppearanceState {
    std::shared_mutex mutex;
    std::uint8_t override_value = 0;  // 0 follow the system, 1 light, 2 dark
    std::atomic<std::uint8_t> system_dark{0};  // read without the lock
};

// display_language.cpp: one change waiting for delivery, and the state.
struct DisplayLanguageEvent {
    DisplayLanguageState state;
    std::uint64_t revision = 0;
    std::vector<std::shared_ptr<const DisplayLanguageStateCallback>> state_callbacks;
    std::vector<std::shared_ptr<const DisplayLanguageCallback>> language_callbacks;  // empty: effective unchanged
    bool effective_changed = false;
};
struct DisplayLanguageStore {
    std::mutex mutex;
    std::optional<std::string> system_language;  // none: not detected yet
    std::optional<std::string> preference;
    // Present: the run is pinned; an empty inner value pins it to the system language.
    std::optional<std::optional<std::string>> session_override;
    std::uint64_t override_token = 0;
    std::atomic<std::uint64_t> next_override_token{0};
    DisplayLanguageState current{std::string(kFallbackDisplayLanguage), std::nullopt, DisplayLanguageSource::System};
    std::uint64_t revision = 0;
    std::uint64_t effective_revision = 0;
    std::deque<DisplayLanguageEvent> pending;
    bool draining = false;
    std::vector<messaging::ChannelSender<DisplayLanguageStateUpdate>> state_subscribers;
    std::vector<messaging::ChannelSender<DisplayLanguageUpdate>> language_subscribers;
    std::vector<std::shared_ptr<const DisplayLanguageStateCallback>> state_callbacks;
    std::vector<std::shared_ptr<const DisplayLanguageCallback>> language_callbacks;
    std::shared_ptr<const DisplayLanguageAppDelivery> app_delivery;
};

// transient_file_grants.cpp: a granted reference holds nothing but its key.
struct FileGrant {};

using AppMetadataHook = std::function<void(const std::string&, bool)>;  // registry_records.cpp
using DisplayChangedHandler = std::function<void(const std::string&, bool)>;  // display_icon_store.cpp

// registry_provider.cpp: the product registers its provider before the host
// (and so the owner) exists, so the provider stays one per process.
struct ProcessRegistryProvider {
    std::mutex mutex;
    std::shared_ptr<OvAppRegistryProvider> provider;
};
ProcessRegistryProvider& process_registry_provider();

// What the manager's start-up, the page bridge and the window host hand the
// core layer: the grant resolvers (set once, an empty one skipped), the
// display-change, page-visibility and first-frame handlers, the capsule
// query, the component release and the page port maker (each replaced by the
// next). One lock for all, held only to copy a pointer.
struct CoreInstalled : base::SetOnceMembers<CoreInstalled> {
    std::shared_ptr<const NativeResourceGrantResolver> app_resource_grant;  // grants.cpp
    std::shared_ptr<const NativeResourceGrantResolver> devtools_grant;
    std::shared_ptr<DisplayChangedHandler> display_changed;                 // display_icon_store.cpp
    std::shared_ptr<PageVisibilityHandler> page_visibility;                 // page_instance.cpp
    std::shared_ptr<FirstFrameHandler> first_frame;
    std::shared_ptr<CapsuleQuery> capsule_query;                            // page_chrome.cpp
    std::shared_ptr<PageComponentRelease> page_component_release;           // teardown.cpp
    std::shared_ptr<PagePortMaker> page_port_maker;                         // ovapp.cpp
};

// instance_maps.cpp: the instances the manager last published, replaced
// whole; readers copy the pointer under the lock.
struct PublishedInstances {
    std::mutex mutex;
    std::shared_ptr<const InstanceMap> map;
};

struct CoreState {
    // metadata_database.cpp
    std::mutex metadata_database_mutex;
    std::shared_ptr<MetadataDatabase> metadata_database;
    // registry_records.cpp
    RegistryMonotonicClock registry_monotonic_clock;
    RegistryUnixClock registry_unix_clock;
    RegistryMemo registry_memo;
    AppDisplayCache app_display_cache;
    RegistryRefreshState registry_refresh;
    // Shared with the refreshes' guards: a refresh may end after its owner.
    std::shared_ptr<base::InFlightKeys> running_registry_refreshes = std::make_shared<base::InFlightKeys>();
    base::HookSlot<AppMetadataHook> app_metadata_hook;
    CoreInstalled installed;
    std::mutex display_icon_store_mutex;  // display_icon_store.cpp
    // open_requests.cpp
    RegistryStatusHookSlot registry_status;
    // transient_file_grants.cpp, ov_uri.cpp
    ShardedMap<FileGrant> file_grants;
    ShardedMap<TransientGrant> transient_grants;
    // appearance.cpp, display_language.cpp
    HostAppearanceState appearance;
    DisplayLanguageStore display_language;
    // instance_maps.cpp, instance_setup.cpp (session ids start at 1)
    PublishedInstances published_instances;
    std::atomic<std::uint64_t> next_session_id{1};
    // page_instance.cpp
    PendingViewCalls view_calls;
    std::atomic<bool> first_frame_seen{false};
};

// The registered owner's part of type State (CoreState, SessionState); the
// owner stays while this lives.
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

}  // namespace orvane::ovapp::detail
