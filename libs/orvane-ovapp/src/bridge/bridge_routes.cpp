#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/navigation_routes.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include <orvane/log/logging.h>

#include "orvane/ovapp/bridge/host_channels.h"
#include "bridge/process_state.h"

namespace orvane::ovapp {
namespace {

constexpr std::string_view kLogTarget = "orvane::bridge";

using detail::HostRoute;

// A plain function as a host method: called where the bridge runs the call.
class FunctionHostMethod final : public HostMethod {
public:
    explicit FunctionHostMethod(std::shared_ptr<const HostMethodHandler> fn) : fn_(std::move(fn)) {}
    void call(bridge::HostCall, std::optional<std::string> params, bridge::CancelReceiver, HostCallDone done) override {
        auto result = (*fn_)(params);
        if (!result)
            done(std::unexpected(std::move(result.error())));
        else
            done(HostResponse(std::move(*result)));
    }

private:
    std::shared_ptr<const HostMethodHandler> fn_;
};

// A refused registration is a programming error of the host's start: its
// reason is logged and the host stops.
[[noreturn]] void stop_on_refused_route(const HostRouteError& refused) {
    const auto reason = refused.to_string();
    log::error(kLogTarget, "{}", reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::abort();
}

void insert_route(const std::string& namespace_name, const std::string& name, HostRoute route) {
    std::string key = namespace_name + "." + name;
    if (namespace_name == "channel") stop_on_refused_route({HostRouteError::Kind::ReservedNamespace, std::move(key)});
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::unique_lock lock(table.mutex);
    if (table.routes.contains(key)) {
        lock.unlock();
        stop_on_refused_route({HostRouteError::Kind::DuplicateRoute, std::move(key)});
    }
    table.routes.emplace(std::move(key), std::move(route));
}

HostRouteKind kind_of(HostRouteMode mode) { return mode == HostRouteMode::Stream ? HostRouteKind::Stream : HostRouteKind::Call; }


}  // namespace

std::string_view to_string(BridgeRouteAudience audience) {
    switch (audience) {
        case BridgeRouteAudience::AppSessionOnly: return "AppSessionOnly";
        case BridgeRouteAudience::AnyAuthenticated: return "AnyAuthenticated";
        case BridgeRouteAudience::ControlAppOnly: return "ControlAppOnly";
        case BridgeRouteAudience::ControlSurfaceOnly: return "ControlSurfaceOnly";
        case BridgeRouteAudience::BrowserControlOnly: return "BrowserControlOnly";
        case BridgeRouteAudience::ControlAppOrBrowserOnly: return "ControlAppOrBrowserOnly";
    }
    return "AppSessionOnly";
}

std::string_view to_string(HostRouteMode mode) { return mode == HostRouteMode::Stream ? "stream" : "call"; }

std::string HostRouteError::to_string() const {
    if (kind == Kind::ReservedNamespace)
        return "host namespace 'channel' is reserved by the JS API; choose a different namespace";
    return fmt::format("duplicate effective route registration for host.{}", route_key);
}

OvAppError host_method_unavailable(std::string_view route_key) {
    return OvAppError::unsupported_operation(fmt::format("host.{} is not available in this host", route_key));
}

bool audience_admits(const bridge::HostCallContext& caller, std::uint8_t audience) {
    if (std::holds_alternative<bridge::BrowserDocumentCaller>(caller))
        return audience == 1 || audience == 4 || audience == 5;
    if (audience == 0 || audience == 1) return true;
    switch (std::get<bridge::AppCaller>(caller).role) {
        case bridge::AppSessionRole::Ordinary: return false;
        case bridge::AppSessionRole::ControlApp: return audience == 2 || audience == 5;
        default: return audience == 3;  // roles above 2 count as the control surface
    }
}

void HostStream::consume(std::function<void(Event)> consumer) {
    std::unique_lock lock(mutex_);
    consumer_ = std::move(consumer);
    drain(lock);
}

void HostStream::deliver(Event event) {
    std::unique_lock lock(mutex_);
    if (ended_) return;
    if (!std::holds_alternative<HostStreamItem>(event) || std::get<HostStreamItem>(event).is_final) ended_ = true;
    queued_.push_back(std::move(event));
    drain(lock);
}

// One thread delivers at a time and takes over what others queue meanwhile, so
// events keep their order and a consumer may push again without deadlock.
void HostStream::drain(std::unique_lock<std::mutex>& lock) {
    if (!consumer_ || delivering_) return;
    delivering_ = true;
    while (!queued_.empty()) {
        auto event = std::move(queued_.front());
        queued_.erase(queued_.begin());
        auto consumer = consumer_;
        lock.unlock();
        consumer(std::move(event));
        lock.lock();
    }
    delivering_ = false;
}

void register_host_route(HostMethodRegistration registration) {
    const std::string key = registration.namespace_name + "." + registration.method;
    if (!registration.handler) {
        registration.handler = [key](const std::optional<std::string>&) -> HostMethodResult {
            return std::unexpected(host_method_unavailable(key));
        };
    }
    auto fn = std::make_shared<const HostMethodHandler>(std::move(registration.handler));
    insert_route(registration.namespace_name, registration.method,
                 HostRoute{std::make_shared<FunctionHostMethod>(fn), kind_of(registration.mode), registration.audience,
                           fn});
}

void register_host_method(std::string namespace_name, std::string name, HostRouteMode mode,
                          BridgeRouteAudience audience, std::shared_ptr<HostMethod> method) {
    insert_route(namespace_name, name, HostRoute{std::move(method), kind_of(mode), audience, nullptr});
}

void register_host_channel(std::string namespace_name, std::string name, BridgeRouteAudience audience,
                           std::shared_ptr<bridge::HostChannelHandler> handler) {
    insert_route(namespace_name, name, HostRoute{std::move(handler), HostRouteKind::Channel, audience, nullptr});
}

std::optional<HostMethodRoute> find_host_method(std::string_view route_key) {
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end() || found->second.kind == HostRouteKind::Channel) return std::nullopt;
    const auto& route = found->second;
    return HostMethodRoute{route.kind == HostRouteKind::Stream ? HostRouteMode::Stream : HostRouteMode::Call,
                           route.audience, route.function, std::get<std::shared_ptr<HostMethod>>(route.handler)};
}

std::shared_ptr<HostMethod> find_host_method(std::string_view route_key, const bridge::HostCallContext& caller) {
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end() || found->second.kind == HostRouteKind::Channel) return nullptr;
    if (!audience_admits(caller, static_cast<std::uint8_t>(found->second.audience))) return nullptr;
    return std::get<std::shared_ptr<HostMethod>>(found->second.handler);
}

std::shared_ptr<bridge::HostChannelHandler> find_host_channel(std::string_view route_key,
                                                      const bridge::HostCallContext& caller) {
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end() || found->second.kind != HostRouteKind::Channel) return nullptr;
    if (!audience_admits(caller, static_cast<std::uint8_t>(found->second.audience))) return nullptr;
    return std::get<std::shared_ptr<bridge::HostChannelHandler>>(found->second.handler);
}

namespace {
// False only when a route of the key and kind exists and refuses `caller`.
bool admits_if_present(std::string_view route_key, const bridge::HostCallContext& caller, bool channel) {
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end() || (found->second.kind == HostRouteKind::Channel) != channel) return true;
    return audience_admits(caller, static_cast<std::uint8_t>(found->second.audience));
}
}  // namespace

bool browser_route_admits(std::string_view route_key, const bridge::HostCallContext& caller) {
    return admits_if_present(route_key, caller, false);
}

bool channel_route_admits(std::string_view route_key, const bridge::HostCallContext& caller) {
    return admits_if_present(route_key, caller, true);
}

std::optional<BridgeRouteAudience> bridge_route_audience(std::string_view route_key) {
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    const auto found = table.routes.find(route_key);
    if (found == table.routes.end()) return std::nullopt;
    return found->second.audience;
}

std::uint8_t route_audience(std::string_view route_key) {
    const auto audience = bridge_route_audience(route_key);
    return audience ? static_cast<std::uint8_t>(*audience) : std::uint8_t{6};
}

HostRouteListing host_routes_for(const bridge::HostCallContext& caller) {
    HostRouteListing out;
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    for (const auto& [key, route] : table.routes) {  // the map keeps keys sorted byte-wise
        if (!audience_admits(caller, static_cast<std::uint8_t>(route.audience))) continue;
        if (route.kind == HostRouteKind::Channel)
            out.channels.push_back(key);
        else
            out.methods.emplace_back(key, route.kind == HostRouteKind::Stream ? "stream" : "call");
    }
    return out;
}

std::vector<std::string> registered_host_routes() {
    const detail::BridgeStateRef owned;
    auto& table = owned->routes;
    std::lock_guard lock(table.mutex);
    std::vector<std::string> keys;
    keys.reserve(table.routes.size());
    for (const auto& [key, route] : table.routes) keys.push_back(key);
    return keys;
}

void register_page_bridge_host_methods() {
    {
        const detail::BridgeStateRef owned;
        auto& table = owned->routes;
        std::lock_guard lock(table.mutex);
        if (table.page_bridge_registered) return;
        table.page_bridge_registered = true;
    }
    static constexpr std::pair<std::string_view, std::string_view> kMethods[] = {
        {"device", "makePhoneCall"},     {"device", "openUrl"},
        {"navigation", "navigateTo"},    {"navigation", "navigateBack"},
        {"navigation", "setLeaveGuard"}, {"navigation", "leave"},
        {"navigation", "redirectTo"},    {"navigation", "switchTab"},
        {"navigation", "reLaunch"},      {"navigator", "navigateToApp"},
        {"navigator", "navigateBackApp"},
    };
    for (const auto& [ns, method] : kMethods) {
        auto route = page_bridge_route_method(ns, method);
        if (route) {
            register_host_method(std::string(ns), std::string(method), HostRouteMode::Call,
                                 BridgeRouteAudience::AppSessionOnly, std::move(route));
        } else {
            register_host_route(HostMethodRegistration{std::string(ns), std::string(method), HostRouteMode::Call,
                                                       BridgeRouteAudience::AppSessionOnly, nullptr});
        }
    }
}

}  // namespace orvane::ovapp
