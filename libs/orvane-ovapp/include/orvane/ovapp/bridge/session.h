#pragma once
// Who calls a host route and through which page session: the caller record
// built from a running app, the session work of one page document, the page's
// bridge session record, the liveness guard, and the records handed to the
// page's logic.
//
// Threads: every record here is immutable or guarded; any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/ovapp/appservice/page_bridge_state.h"  // SessionWorkId, BridgeRoute
#include "orvane/ovapp/bridge/wire.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::ovapp::bridge {

// A one-shot, thread-safe signal: fire() once, any number of watchers. A
// watcher added after the signal fired runs at once, on the adding thread.
// Each watcher stays only as long as its Watch: work that ends before the
// signal fires takes its watcher out, so a long-lived signal does not grow.
class Signal {
    struct State;

public:
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&&) noexcept = default;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch() { reset(); }
        // Takes the watcher out; it will not run after this returns unless it is running already.
        void reset();

    private:
        friend class Signal;
        Watch(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    Signal();
    void fire();
    bool fired() const;
    [[nodiscard]] Watch on_fire(std::function<void()> watcher);
    // Watchers waiting for the signal.
    std::size_t watcher_count() const;

private:
    std::shared_ptr<State> state_;
};

enum class AppSessionRole : std::uint8_t { Ordinary = 0, ControlApp = 1, ControlSurface = 2 };

// The caller of a host route.
struct AppCaller {
    std::filesystem::path storage_path;
    std::filesystem::path user_data_dir;
    std::filesystem::path user_cache_dir;
    std::filesystem::path temp_dir;
    std::shared_ptr<const std::string> app_id;  // shared by session_key and app_ref
    std::uint64_t session = 0;
    std::weak_ptr<OvApp> app;
    AppSessionRole role = AppSessionRole::Ordinary;
};
// A document of the in-app browser; its authority is opaque here.
struct BrowserDocumentCaller {
    std::shared_ptr<const void> authority;
};
using HostCallContext = std::variant<AppCaller, BrowserDocumentCaller>;

// The role an app's caller carries: the home app is the control app, a
// control-surface app the control surface, every other app ordinary.
AppSessionRole app_session_role(const OvApp& app);

HostCallContext host_call_context_for_app(const std::shared_ptr<OvApp>& app);

// What a host route handler receives.
struct HostCall {
    HostCallContext caller;
    std::optional<std::string> page_instance_id;  // none for calls from logic
    std::shared_ptr<OvApp> app;
};

// The HostCall for a page of `live_app`, or none when the caller does not
// belong to that very instance in its current session. A browser document
// always belongs.
std::optional<HostCall> host_call_for_page(const std::shared_ptr<OvApp>& live_app, const HostCallContext& caller,
                                           const std::string& page_instance_id);

struct BridgeSessionState;
struct SharedSessionState {
    std::mutex mutex;  // the page's bridge session lock
    std::unique_ptr<BridgeSessionState> state;
    SharedSessionState();
    ~SharedSessionState();
};

// Tells whether a session work is still its page's current one.
class LivenessGuard {
public:
    LivenessGuard(std::weak_ptr<SharedSessionState> session, SessionWorkId id) : session_(std::move(session)), id_(id) {}
    // Runs `action` on the locked state when the work is current; gives whether it ran.
    bool run_if_current(const std::function<void(BridgeSessionState&)>& action) const;

private:
    std::weak_ptr<SharedSessionState> session_;
    SessionWorkId id_;
};

struct SessionWork {
    HostCallContext caller;
    std::variant<std::shared_ptr<const LivenessGuard>, std::shared_ptr<const void>> authority;
    SessionWorkId id = 0;
};

struct BridgeSessionState {
    std::optional<std::string> session_id;
    std::optional<BridgeBinding> bridge_binding;
    std::shared_ptr<const SessionWork> work;
    bool ready = false;
};

// What host route work carries of an admitted frame.
struct WorkContext {
    std::optional<SessionWorkId> binding;
    std::optional<BridgeRoute> route;
    std::optional<HostCallContext> caller;
    std::shared_ptr<Signal> revocation;  // browser documents only

    bool revoked() const { return revocation && revocation->fired(); }
};

// A one-shot receiver of the page's cancel of one request.
using CancelReceiver = std::shared_ptr<Signal>;

class PendingRequestRegistration;

// The messages the bridge hands to a page's logic.
namespace logic {
struct Ready {
    std::optional<SessionWorkId> binding;
    std::optional<BridgeRoute> route;
};
struct StateSnapshotRequest {
    std::optional<SessionWorkId> binding;
    std::string id;
    std::optional<std::string> scope;
    std::optional<BridgeRoute> route;
};
struct Request {
    std::optional<SessionWorkId> binding;
    std::string id;
    std::string method;
    std::optional<std::string> params;
    std::shared_ptr<PendingRequestRegistration> registration;
    CancelReceiver cancel;
    std::optional<BridgeRoute> route;
};
struct Notify {
    std::optional<SessionWorkId> binding;
    std::string method;
    std::optional<std::string> params;
    std::optional<BridgeRoute> route;
};
struct ChannelOpen {
    std::optional<SessionWorkId> binding;
    std::string id;
    std::string topic;
    std::optional<std::string> params;
    std::optional<BridgeRoute> route;
};
struct ChannelData {
    std::optional<SessionWorkId> binding;
    std::string id;
    std::string payload;
};
struct ChannelClose {
    std::optional<SessionWorkId> binding;
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> reason;
};
struct StateAck {
    std::optional<SessionWorkId> binding;
    std::optional<std::string> scope;
    std::uint64_t rev = 0;
};
struct Bind {
    SessionWorkId binding = 0;
};
struct Unbind {
    SessionWorkId binding = 0;
    // Why the document's session ended; its channels' scripts then hear a
    // close with BRIDGE_CANCELED and this reason.
    std::optional<std::string> reason = std::nullopt;
};
}  // namespace logic

using LogicBridgeMessage = std::variant<logic::Ready, logic::StateSnapshotRequest, logic::Request, logic::Notify,
                                        logic::ChannelOpen, logic::ChannelData, logic::ChannelClose, logic::StateAck,
                                        logic::Bind, logic::Unbind>;

}  // namespace orvane::ovapp::bridge
