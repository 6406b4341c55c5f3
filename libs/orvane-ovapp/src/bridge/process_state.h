#pragma once
// The bridge part of MiniApps (mini_apps.h): the state behind the free
// functions of the bridge and manager layers. Product code reaches each member only through the
// functions of its own file, each through a BridgeStateRef held for the call.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/process_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/ovapp/bridge/app_navigation.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "orvane/ovapp/bridge/page_messages.h"

namespace orvane::ovapp::detail {

// bridge_routes.cpp. One route: a method (with its plain function when
// registered as one) or a channel.
struct HostRoute {
    std::variant<std::shared_ptr<HostMethod>, std::shared_ptr<bridge::HostChannelHandler>> handler;
    HostRouteKind kind = HostRouteKind::Call;
    BridgeRouteAudience audience = BridgeRouteAudience::AppSessionOnly;
    std::shared_ptr<const HostMethodHandler> function;
};
struct HostRouteTable {
    std::mutex mutex;
    std::map<std::string, HostRoute, std::less<>> routes;
    bool page_bridge_registered = false;  // guarded by `mutex`
};

// app_navigation.cpp
struct AppNavigationSettings {
    std::mutex mutex;
    AppNavigationLimits limits;
    std::function<update::OfferSource()> offer_source;
};

// browser_authority.cpp: run after a browser message was read (empty: none).
struct BrowserReadHook {
    std::mutex mutex;
    std::function<void()> hook;
};

// manager/manager.cpp: the profile folder of each test-profile app.
struct TestProfiles {
    std::mutex mutex;
    std::map<std::string, std::filesystem::path, std::less<>> roots;
};

// page_messages.cpp: the window host's native-component host, replaced by the
// next; every page's component messages go to it.
struct BridgeInstalled : base::SetOnceMembers<BridgeInstalled> {
    std::shared_ptr<bridge::NativeComponentHost> native_component_host;
};

struct BridgeState {
    HostRouteTable routes;                        // bridge_routes.cpp: the host route table
    std::mutex endpoint_creation;                 // page_endpoints.cpp: one endpoint per page
    BridgeInstalled installed;                    // page_messages.cpp
    AppNavigationSettings app_navigation;         // app_navigation.cpp
    BrowserReadHook browser_read;                 // browser_authority.cpp
    TestProfiles test_profiles;                   // manager/manager.cpp
};
using BridgeStateRef = StateRef<BridgeState>;

}  // namespace orvane::ovapp::detail
