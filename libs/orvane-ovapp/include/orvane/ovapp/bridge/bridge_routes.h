#pragma once
// The page bridge's host route registry: the one process-wide table of host
// methods and channels that pages, the Control app and the in-app browser's
// internal pages reach as "host." followed by a route key.
//
// A route key is a namespace, one ".", and a method name ("app.getInfo"),
// compared byte for byte. Routes are only ever added: a key is registered once
// for the life of the process, and a second registration of the same key is
// refused, so the subsystems that register fixed tables guard them with a
// process-wide once-flag of their own.
//
// Every route carries the audience that says which callers may use it; the
// start-up validation of Settings pages reads it back through
// bridge_route_audience.
//
// Threads: every call may come from any thread. One mutex guards the table and
// is held only to insert or to copy one entry; handlers run without it, so a
// handler may itself look routes up or register new ones.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

// Who may call a route, in this order. The display text of each is its name.
enum class BridgeRouteAudience : std::uint8_t {
    AppSessionOnly,           // every mini-app page, whatever its role
    AnyAuthenticated,         // every caller, browser documents included
    ControlAppOnly,           // the Control app only
    ControlSurfaceOnly,       // host-provided control surface apps only
    BrowserControlOnly,       // internal pages of the in-app browser only
    ControlAppOrBrowserOnly,  // internal browser pages and the Control app
};
std::string_view to_string(BridgeRouteAudience audience);
using RouteAudience = BridgeRouteAudience;

// Whether `audience` (a byte; values above 5 refuse everyone) admits `caller`:
// browser documents for 1, 4 and 5; apps for 0 and 1, the control app also for
// 2 and 5, any other role but ordinary for 3.
bool audience_admits(const bridge::HostCallContext& caller, std::uint8_t audience);

// Whether a method answers once ("call") or with a sequence of values
// ("stream"); the words are what a page's route listing shows.
enum class HostRouteMode : std::uint8_t { Call, Stream };
std::string_view to_string(HostRouteMode mode);

// What a route is: a method answered once, a method answered as a stream, or a channel.
enum class HostRouteKind : std::uint8_t { Call, Stream, Channel };

// One item of a streamed answer: progress (is_final false) or the result.
struct HostStreamItem {
    bool is_final = false;
    std::string value;  // JSON text
};

// A streamed answer. The handler pushes items, an error or the end, from any
// thread; they reach the consumer in that order. Whatever follows the first
// error or the end is dropped.
class HostStream {
public:
    using Event = std::variant<HostStreamItem, OvAppError, std::monostate>;  // monostate: the end
    void push(HostStreamItem item) { deliver(Event(std::move(item))); }
    void fail(OvAppError error) { deliver(Event(std::move(error))); }
    void finish() { deliver(Event(std::monostate{})); }
    // Set once by the bridge; events pushed before are handed over at once.
    void consume(std::function<void(Event)> consumer);

private:
    void deliver(Event event);
    void drain(std::unique_lock<std::mutex>& lock);
    std::mutex mutex_;
    std::vector<Event> queued_;
    std::function<void(Event)> consumer_;
    bool ended_ = false;
    bool delivering_ = false;
};

// A host method's answer: a JSON text, or a stream.
using HostResponse = std::variant<std::string, std::shared_ptr<HostStream>>;
using HostCallDone = std::function<void(std::expected<HostResponse, OvAppError>)>;

// A host method. `call` starts the call and calls `done` once, from any
// thread; `cancel` fires when the page gives the call up. Never blocks long.
class HostMethod {
public:
    virtual ~HostMethod() = default;
    virtual void call(bridge::HostCall call, std::optional<std::string> params, bridge::CancelReceiver cancel,
                      HostCallDone done) = 0;
};

namespace bridge {
class HostChannelHandler;  // bridge/host_channels.h
}

// What a handler answers: the JSON text of its result ("null" for methods
// without one; text keeps the member order the method promises), or the error
// the bridge sends back to the caller.
using HostMethodResult = std::expected<std::string, OvAppError>;

// A host method. `params` is the request's `params` member as JSON text, none
// when the request carried none; handlers that take no input ignore it. Must
// be safe to call from several threads at once.
using HostMethodHandler = std::function<HostMethodResult(const std::optional<std::string>& params)>;

// One registration as a subsystem hands it in (a plain function, called on the
// host executor).
struct HostMethodRegistration {
    std::string namespace_name;  // "app", "downloads", ...
    std::string method;          // "getInfo"
    HostRouteMode mode = HostRouteMode::Call;
    BridgeRouteAudience audience = BridgeRouteAudience::AppSessionOnly;
    HostMethodHandler handler;
};

// Why a registration is refused. A refusal stops the host: the reason is
// logged and the process aborts (a route table that is not what the host
// declared is a programming error of its start).
struct HostRouteError {
    enum class Kind : std::uint8_t {
        // "host namespace 'channel' is reserved by the JS API; choose a different namespace"
        ReservedNamespace,
        // "duplicate effective route registration for host.{key}"
        DuplicateRoute,
    };
    Kind kind = Kind::DuplicateRoute;
    std::string route_key;

    std::string to_string() const;
    friend bool operator==(const HostRouteError&, const HostRouteError&) = default;
};

// Adds one method route whose handler is `method`, or one channel route. The
// same refusals as register_host_route.
void register_host_method(std::string namespace_name, std::string name, HostRouteMode mode,
                          BridgeRouteAudience audience, std::shared_ptr<HostMethod> method);
void register_host_channel(std::string namespace_name, std::string name, BridgeRouteAudience audience,
                           std::shared_ptr<bridge::HostChannelHandler> handler);

// Adds one method route under namespace + "." + method. Refused, which stops
// the host (HostRouteError), when the namespace is exactly "channel" (the
// script API's own; "channels" and "Channel" are fine) or when the key is
// registered already. A registration without a handler is stored and answers
// every call with host_method_unavailable.
void register_host_route(HostMethodRegistration registration);

// The registered route of a key: its mode, audience and a shared reference to
// its handler, which stays valid after the lookup returns.
struct HostMethodRoute {
    HostRouteMode mode = HostRouteMode::Call;
    BridgeRouteAudience audience = BridgeRouteAudience::AppSessionOnly;
    std::shared_ptr<const HostMethodHandler> handler;  // for routes registered as a plain function
    std::shared_ptr<HostMethod> method;
};
// None when no method route has that key.
std::optional<HostMethodRoute> find_host_method(std::string_view route_key);

// The handler of a method route that admits `caller`; none when the key is not
// registered, names a channel, or its audience refuses the caller.
std::shared_ptr<HostMethod> find_host_method(std::string_view route_key, const bridge::HostCallContext& caller);
// The same for channel routes.
std::shared_ptr<bridge::HostChannelHandler> find_host_channel(std::string_view route_key,
                                                      const bridge::HostCallContext& caller);

// The audience test of a browser document's message (bridge/browser_authority.h):
// false only when a method route of the key exists and its audience refuses
// `caller`; an unknown key or a channel route passes.
bool browser_route_admits(std::string_view route_key, const bridge::HostCallContext& caller);
// The same for a channel-open: false only when a channel route of the key
// exists and refuses `caller`.
bool channel_route_admits(std::string_view route_key, const bridge::HostCallContext& caller);

// The audience byte of a key; 6 when it is not registered.
std::uint8_t route_audience(std::string_view route_key);

// What a caller may use, for the ready message: method keys with "call" or
// "stream" (key order), and channel keys sorted byte-wise.
struct HostRouteListing {
    std::vector<std::pair<std::string, std::string>> methods;
    std::vector<std::string> channels;
};
HostRouteListing host_routes_for(const bridge::HostCallContext& caller);

// The audience a key was registered with, or none when it is not registered.
// Never fails.
std::optional<BridgeRouteAudience> bridge_route_audience(std::string_view route_key);

// Every registered key, sorted byte-wise.
std::vector<std::string> registered_host_routes();

// The answer of a route whose service this host does not offer:
// UnsupportedOperation "host.{key} is not available in this host".
OvAppError host_method_unavailable(std::string_view route_key);

// Registers, once per process, the host's own page-bridge tables, all in mode
// call and audience AppSessionOnly, in this order: device.makePhoneCall,
// device.openUrl, navigation.navigateTo, navigation.navigateBack,
// navigation.setLeaveGuard, navigation.leave, navigation.redirectTo,
// navigation.switchTab, navigation.reLaunch, navigator.navigateToApp,
// navigator.navigateBackApp. The navigation and device routes are served by
// page_bridge_route_method (bridge/navigation_routes.h); the navigator routes
// answer host_method_unavailable until the services behind them exist. Later
// calls do nothing; a key another
// subsystem took first is logged at error level and skipped.
void register_page_bridge_host_methods();

}  // namespace orvane::ovapp
