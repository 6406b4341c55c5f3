#pragma once
// The state behind the service library's free functions, held by HostServices
// (host_services.h). Product code reaches each piece only through the
// functions of its own file, each through a StateRef.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/hook_slot.h"
#include "orvane/base/once_slot.h"
#include "orvane/base/owned_state.h"
#include "orvane/service/app_link.h"
#include "orvane/service/desktop_banner.h"
#include "orvane/service/host_services.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/navigation.h"
#include "orvane/service/navigation_intents.h"
#include "orvane/service/navigation_routes.h"
#include "orvane/windows/hook_slot.h"

namespace orvane::service::detail {

using AppLinkHandlerSlot = windows::HookSlot<const AppLinkHandler>;

// navigation.cpp: the dispatch handlers, the activations waiting for the host
// and the notification taps waiting for their targets.
struct DispatchState {
    windows::HookSlot<const UnavailableNotice> notice;
    windows::HookSlot<const PageOpener> page_opener;
    windows::HookSlot<const AppOpener> app_opener;
    windows::HookSlot<const PageValidator> page_validator;
    std::mutex activations_mutex;
    std::vector<PendingActivation> activations;
    std::atomic<std::uint64_t> next_sequence{0};
    windows::HookSlot<const ActivationWaiterStarter> waiter_starter;
    std::mutex taps_mutex;
    std::vector<std::string> taps;
    std::atomic<bool> host_ready{false};
};

using NavigationRouteTable = std::map<std::string, NavigationRoute, std::less<>>;

// navigation_intents.cpp
struct IntentStoreSlot {
    std::mutex mutex;
    NavigationIntentStore store;
};

struct ServiceState {
    ServiceState() = default;
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;
    ~ServiceState();

    AppLinkHandlerSlot app_link_handler;    // app_link.cpp
    base::HookSlot<const NativeRuntime> native_runtime;  // native_runtime.cpp
    base::HookSlot<DesktopBanners> desktop_banners;      // desktop_banner.cpp
    DispatchState dispatch;                               // navigation.cpp
    base::OnceSlot<NavigationRouteTable> routes;          // navigation_routes.cpp: empty until installed
    IntentStoreSlot intents;                              // navigation_intents.cpp
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<ServiceState> {
public:
    StateRef();
};

}  // namespace orvane::service::detail
