#pragma once
// The process-wide state behind the service library's free functions, declared
// in one place so that the library's test support can put it back between
// tests. Product code reaches each piece only through the functions of its own
// file. Each piece is leaked on purpose: detached tasks may read it until exit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/hook_slot.h"
#include "orvane/base/once_slot.h"
#include "orvane/service/app_link.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/navigation.h"
#include "orvane/service/navigation_routes.h"
#include "orvane/windows/hook_slot.h"

namespace orvane::service::detail {

// app_link.cpp
using AppLinkHandlerSlot = windows::HookSlot<const AppLinkHandler>;
AppLinkHandlerSlot& app_link_handler_slot();

// native_runtime.cpp
base::HookSlot<const NativeRuntime>& native_runtime_slot();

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
DispatchState& navigation_dispatch_state();

// navigation_routes.cpp: empty until installed.
using NavigationRouteTable = std::map<std::string, NavigationRoute, std::less<>>;
base::OnceSlot<NavigationRouteTable>& navigation_route_slot();

}  // namespace orvane::service::detail
