#pragma once
// The process-wide tables of the bridge layer, declared here so that the
// library's test support can put them back between tests. Product code reaches
// each only through the functions of its own file.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/host_channels.h"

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
// Leaked: read by detached threads until exit.
HostRouteTable& host_route_table();

// browser_authority.cpp: run after a browser message was read (empty: none).
std::mutex& browser_read_hook_mutex();
std::function<void()>& browser_after_read_hook();

}  // namespace orvane::ovapp::detail
