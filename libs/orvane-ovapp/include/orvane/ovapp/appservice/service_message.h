#pragma once
// ServiceMessage: one request of the host to the logic of one mini-app
// instance, and the ServiceChannel that carries it to the executor.
//
// Every message names exactly one instance. The executor routes it to the
// script worker that holds that instance's logic (executor.h); the worker
// handles one message at a time, in the order the executor queued them.
//
// Threads: messages are built on any thread, moved through the channel and
// handled on the instance's worker thread. Dropping a message drops what it
// carries: an unanswered reply sender closes its reply channel.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <orvane/messaging/channel.h>
#include <orvane/ovapp/common/app_source.h>
#include <orvane/ovapp/appservice/ovapp_kind.h>
#include <orvane/ovapp/common/error.h>

namespace vesk {
class Context;
}

namespace orvane::ovapp::appservice {

// A worker's index in the pool, 0 to worker count - 1.
using WorkerId = std::uint64_t;

struct ServiceMessage;
struct WorkerLanes;

// The ServiceChannel: unbounded, first in first out, many senders (the manager
// and every instance), one receiver (the executor). A send fails only when the
// executor is gone, with SendError::Closed ("sending on a closed channel").
using ServiceSender = messaging::ChannelSender<ServiceMessage>;
using ServiceReceiver = messaging::ChannelReceiver<ServiceMessage>;

// A new ServiceChannel: (first sender, receiver).
std::pair<ServiceSender, ServiceReceiver> service_channel();

// One page instance of a mini-app as logic knows it.
struct PageRef {
    std::string path;         // page path, e.g. "pages/index/index"
    std::string instance_id;  // page instance id; empty when the host gave none
};

// Where an instance's logic entry is read from.
struct LogicSource {
    // The entry's path inside the bundle; none when the manifest disables
    // logic (or set-up cleared it).
    std::optional<std::string> entry;
    // The bundle a channel or version switch selected, when there is one.
    std::optional<std::filesystem::path> active_bundle_dir;
    AppSourceOverride source;
    std::filesystem::path bundle_dir;  // Installed and DevPath bundles
    std::filesystem::path assets_dir;  // the host's assets directory
    std::string asset_dir;             // a HostBundled bundle's directory inside it
};

class PagePort;

// What the script runtime reads of a mini-app instance (`OvApp`). The
// instance implements it; the runtime holds it by shared reference.
// Every member may be called from any thread; the awaitables run on the
// caller's executor and end early (as cancelled) when their awaiting is
// cancelled.
class LogicInstance {
public:
    virtual ~LogicInstance() = default;

    // The instance's app id.
    virtual const std::string& app_id() const = 0;
    // The instance's session id: one per constructed instance, never reused.
    virtual std::uint64_t session_id() const = 0;
    // How the instance was created.
    virtual OvAppKind kind() const = 0;
    // Whether the instance's manifest enables logic.
    virtual bool logic_enabled() const = 0;
    // Whether the instance's session has been terminated (closed).
    virtual bool session_terminated() const = 0;
    // A copy of the instance's sending end of the ServiceChannel.
    virtual ServiceSender service_sender() const = 0;
    // Sends `message` towards the instance's logic, in order with every other
    // message sent this way; the default sends it on service_sender().
    virtual std::expected<void, messaging::SendFailure<ServiceMessage>> send_to_logic(ServiceMessage message) const;
    // Counts a start of the instance's logic on a worker (raise) or takes one
    // back when the start could not be sent (lower, never below zero); the
    // count is published to its watchers.
    virtual void raise_worker_starts() {}
    virtual void lower_worker_starts() {}
    // Completes once the instance's permission grants are settled and its
    // resource grants were handed over (at once when they are known).
    virtual asio::awaitable<void> await_grants_settled();
    // Completes once the session's terminated signal is true, or when the
    // signal can no longer change (its instance is gone). The default never
    // completes by itself.
    virtual asio::awaitable<void> await_session_terminated();
    // Where the logic entry is read from; the default has no entry.
    virtual LogicSource logic_source() const { return {}; }
    // The page paths the manifest configures, in its order; the default has none.
    virtual std::vector<std::string> page_paths() const { return {}; }
    // Told when the logic entry did not evaluate, with the report the log
    // shows ("{file}:{line}: {error}"); the default drops it.
    virtual void logic_failed(std::string report) { (void)report; }
    // The file behind the logic's `localStorage`; empty (the default) leaves
    // `localStorage` unavailable.
    virtual std::filesystem::path local_storage_file() const { return {}; }
    // Whether the session's page table still holds the page instance.
    virtual bool has_page_instance(std::string_view page_instance_id) const {
        (void)page_instance_id;
        return true;
    }
    // Whether the page has left (unloaded, disposed or gone) or lost its web view.
    virtual bool page_departed(const PageRef& page) const {
        (void)page;
        return false;
    }
    // The page instance ids of the session's page stack, bottom first.
    virtual std::vector<std::string> page_stack() const { return {}; }
    // Called after an app service event was delivered to the app's logic
    // (publishes the instance's launch signal).
    virtual void app_service_event_delivered() {}
    // The logic script of the app's plugin `name` (see __OV_REQUIRE_PLUGIN__).
    // Default: PluginNotConfigured with the name.
    virtual std::expected<std::string, OvAppError> plugin_logic_script(std::string_view name) const {
        return std::unexpected(OvAppError::plugin_not_configured(std::string(name)));
    }
    // Whether the app's grants let it reach `host`, a URL's host (the network
    // policy, core/network_access.h); the default reaches nothing.
    virtual bool may_reach_host(std::string_view host) const {
        (void)host;
        return false;
    }
    // Whether the app's scripts may connect to loopback and private addresses
    // (development runs only); the default never.
    virtual bool private_addresses_allowed() const { return false; }
    // The app's context feature table: one entry per logic context with its
    // supported feature keys, in order. Enters `keys` under `id`, replacing an
    // entry with that id. The default keeps no table.
    virtual void enter_context_features(const std::string& id, std::vector<std::string> keys) {
        (void)id;
        (void)keys;
    }
    // Removes the entry of `id`; an absent id is no error.
    virtual void remove_context_features(std::string_view id) { (void)id; }
    // The page of this instance named by `page`, as its logic reaches it; null
    // when the instance has no such page (a page of another app included).
    virtual std::shared_ptr<PagePort> page_port(const PageRef& page) const {
        (void)page;
        return nullptr;
    }};

using InstanceRef = std::shared_ptr<LogicInstance>;

// Why the logic made no page service; the text is the display text.
struct PageServiceError {
    enum class Kind : std::uint8_t {
        NoContext,     // "JS context not available"
        PageDisposed,  // "page instance disposed", or the script's text when the page
                       // was disposed while its service was being created
        Script,        // the creation script's error text
    };
    Kind kind = Kind::Script;
    std::string text;
    friend bool operator==(const PageServiceError&, const PageServiceError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const PageServiceError& error) { return error.text; }

// Reply of a page creation: nothing on success, else why not.
using CreatePageReply = std::expected<void, PageServiceError>;
// Reply of an evaluation in logic: the value logic answered (its objects'
// members in the script's order), or the error.
using EvalReply = std::expected<nlohmann::ordered_json, OvAppError>;
// Completion of a context removal.
struct RemovalDone {};

// ---- the kinds of ServiceMessage

// Build the instance's logic context on its worker.
struct CreateContext {
    InstanceRef instance;
};

// Remove the instance's logic from the worker named here (routed to that
// worker even when the instance has no binding any more).
struct RemoveContext {
    InstanceRef instance;
    WorkerId worker = 0;
    messaging::OneshotSender<RemovalDone> done;
};

// Create the page service of a page; the reply reports the outcome.
struct CreatePage {
    InstanceRef instance;
    std::string page_path;
    std::optional<std::string> page_instance_id;
    messaging::OneshotSender<CreatePageReply> reply;
};

// Remove the page service of a page and cancel its pending work.
struct TerminatePage {
    InstanceRef instance;
    std::string page_path;
    std::optional<std::string> page_instance_id;
};

// An app lifecycle event with its arguments for the app service.
struct AppServiceEvent {
    InstanceRef instance;
    std::string event;
    nlohmann::ordered_json args;  // reaches the callback in its member order
};

class PageService;

// The logic side's handling of one page-bridge message, made by the page
// bridge: awaited by the worker for the page's loaded service.
using BridgeTask = std::function<asio::awaitable<std::expected<void, OvAppError>>(
    const vesk::Context& context, const PageService& service)>;

// A page-bridge message of one page instance.
struct BridgeMessage {
    InstanceRef instance;
    PageRef page;
    BridgeTask handle;
};

// A host call of a named handler of one page's logic, with an optional JSON
// payload; nothing is answered.
struct NativeCall {
    InstanceRef instance;
    PageRef page;
    std::string handler;
    std::optional<std::string> payload;
};

// A page lifecycle event.
struct PageEvent {
    InstanceRef instance;
    PageRef page;
    std::string kind;
    nlohmann::json data;
};

// A named app event for the listeners of the instance's event bus; `scope`
// none is the app scope. The payload travels as JSON text, so its keys reach
// the logic in the order they were written.
struct AppBusEvent {
    InstanceRef instance;
    std::optional<std::string> scope;
    std::string event;
    std::string payload_json;
};

// Evaluate a script in the instance's logic and reply with its value.
struct EvalInLogic {
    InstanceRef instance;
    std::string script;
    bool flag = false;  // handed to the handler unchanged
    messaging::OneshotSender<EvalReply> reply;
    // Set by a requester that stopped waiting: the script engine ends this
    // evaluation (and no other) at its next interrupt check.
    std::shared_ptr<const std::atomic<bool>> cancel = nullptr;
};

struct ServiceMessage {
    using Body = std::variant<CreateContext, RemoveContext, CreatePage, TerminatePage,
                              AppServiceEvent, BridgeMessage, NativeCall, PageEvent, AppBusEvent,
                              EvalInLogic>;
    Body body;
    // The lanes that count the message while it waits for the router
    // (send_service_message); none for a message sent on the channel alone.
    std::shared_ptr<WorkerLanes> queued_on;

    // Any kind converts to a message.
    template <class Kind>
        requires(!std::is_same_v<std::remove_cvref_t<Kind>, ServiceMessage> && std::is_constructible_v<Body, Kind>)
    ServiceMessage(Kind kind) : body(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

    // The instance the message concerns.
    const InstanceRef& instance() const;
    // The kind's name, e.g. "CreatePage".
    std::string_view kind_name() const;
    // True for RemoveContext, TerminatePage, AppServiceEvent, PageEvent and
    // AppBusEvent: kinds whose missing binding means the logic is already gone.
    bool is_fan_out_or_teardown() const;
};

}  // namespace orvane::ovapp::appservice
