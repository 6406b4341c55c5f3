#pragma once
// The state behind the service library's free functions, held by HostServices
// (host_services.h). Product code reaches each piece only through the
// functions of its own file, each through a StateRef.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/owned_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/service/app_link.h"
#include "orvane/service/desktop_banner.h"
#include "orvane/service/host_services.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/navigation.h"
#include "orvane/service/navigation_intents.h"
#include "orvane/service/navigation_routes.h"
#include "orvane/service/observed_value.h"

namespace orvane::service::detail {

using NavigationRouteTable = std::map<std::string, NavigationRoute, std::less<>>;

// What the host's start hands the library: the App Link handler, the native
// runtime record, the desktop banners, the navigation handlers and routes.
// Each is set once (the first stays) except the activation waiter starter,
// which a later call replaces. One lock for all, held only to copy or swap a
// pointer: readers call what they copied with no lock held.
struct Installed : base::SetOnceMembers<Installed> {
    std::shared_ptr<const AppLinkHandler> app_link_handler;          // app_link.cpp
    std::shared_ptr<const NativeRuntime> native_runtime;             // native_runtime.cpp
    std::shared_ptr<DesktopBanners> desktop_banners;                 // desktop_banner.cpp
    std::shared_ptr<const UnavailableNotice> notice;                 // navigation.cpp
    std::shared_ptr<const PageOpener> page_opener;
    std::shared_ptr<const AppOpener> app_opener;
    std::shared_ptr<const PageValidator> page_validator;
    std::shared_ptr<const ActivationWaiterStarter> waiter_starter;
    std::shared_ptr<const NavigationRouteTable> routes;              // navigation_routes.cpp: none until installed
};

// navigation.cpp: the activations waiting for the host and the notification
// taps waiting for their targets.
struct DispatchState {
    std::mutex activations_mutex;
    std::vector<PendingActivation> activations;
    std::atomic<std::uint64_t> next_sequence{0};
    std::mutex taps_mutex;
    std::vector<std::string> taps;
    std::atomic<bool> host_ready{false};
};

// navigation_intents.cpp
struct IntentStoreSlot {
    std::mutex mutex;
    NavigationIntentStore store;
};

// preference_watch.cpp: the values the watch streams read, each fed by a
// listener that the owner's first stream of its kind adds to the mini-app
// owner of the time. A stream's task shares its value, and a listener holds
// it weakly: either may outlive this owner.
struct PreferenceValues {
    std::shared_ptr<ObservedValue<std::uint8_t>> appearance = std::make_shared<ObservedValue<std::uint8_t>>();
    std::shared_ptr<ObservedValue<std::optional<std::string>>> display_language =
        std::make_shared<ObservedValue<std::optional<std::string>>>();
    std::once_flag appearance_listener;
    std::once_flag display_language_listener;
};

struct ServiceState {
    ServiceState() = default;
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    Installed installed;
    DispatchState dispatch;   // navigation.cpp
    IntentStoreSlot intents;  // navigation_intents.cpp
    // preference_methods.cpp: held across the check and the registration, so
    // that two callers never register a route twice.
    std::mutex preference_routes_mutex;
    PreferenceValues preference_values;  // preference_watch.cpp
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<ServiceState> {
public:
    StateRef();
};

}  // namespace orvane::service::detail
