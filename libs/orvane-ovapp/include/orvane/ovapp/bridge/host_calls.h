#pragma once
// Host calls from pages: the ready message that lists what a page may call,
// the pending request table, and the host request and notification tasks that
// run a route's handler on the host executor and answer the page.
//
// Threads: the handle_* steps run on the thread that dispatches the page's
// frames and never wait for a handler; the tasks run on the host executor
// (and continue on the thread that completes the handler).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/session.h"

namespace orvane::ovapp::bridge {

// Pending requests of one endpoint, keyed by (binding, request id). A newer
// request with the same key cancels the older one.
class PendingRequestTable : public std::enable_shared_from_this<PendingRequestTable> {
public:
    std::shared_ptr<PendingRequestRegistration> add(SessionWorkId binding, std::string id);
    // The page's cancel: removes the key and fires its signal. False when not pending.
    bool cancel(SessionWorkId binding, const std::string& id);
    // Removes the entry only when it still carries `token`.
    void remove_if(SessionWorkId binding, const std::string& id, std::uint64_t token);
    // Removes every entry of `binding` and gives their signals, not fired.
    std::vector<std::shared_ptr<Signal>> take_binding(SessionWorkId binding);
    std::size_t size() const;

private:
    std::atomic<std::uint64_t> next_token_{0};
    mutable std::mutex mutex_;
    std::map<std::pair<SessionWorkId, std::string>, std::pair<std::uint64_t, std::shared_ptr<Signal>>> entries_;
};

// One pending request; dropping it removes its entry when still its own.
class PendingRequestRegistration {
public:
    PendingRequestRegistration(std::shared_ptr<PendingRequestTable> table, SessionWorkId binding, std::string id,
                               std::uint64_t token, CancelReceiver cancel)
        : table_(std::move(table)), binding_(binding), id_(std::move(id)), token_(token), cancel_(std::move(cancel)) {}
    ~PendingRequestRegistration();
    PendingRequestRegistration(const PendingRequestRegistration&) = delete;
    PendingRequestRegistration& operator=(const PendingRequestRegistration&) = delete;

    const CancelReceiver& cancel() const { return cancel_; }
    SessionWorkId binding() const { return binding_; }
    const std::string& id() const { return id_; }

private:
    std::weak_ptr<PendingRequestTable> table_;
    SessionWorkId binding_;
    std::string id_;
    std::uint64_t token_;
    CancelReceiver cancel_;
};

std::shared_ptr<PendingRequestRegistration> register_pending_request(PendingRequestTable& table, std::string id,
                                                                     SessionWorkId binding);

// Host notification records: token -> the session work and the cancel sender.
class HostNotifyTable {
public:
    std::pair<std::uint64_t, CancelReceiver> add(SessionWorkId binding);
    void remove(std::uint64_t token);
    // Removes every entry of `binding` and gives their signals, not fired.
    std::vector<std::shared_ptr<Signal>> take_binding(SessionWorkId binding);
    std::size_t size() const;

private:
    std::atomic<std::uint64_t> next_token_{0};
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::pair<SessionWorkId, std::shared_ptr<Signal>>> entries_;
};

// Sends "ready" listing the routes `caller` may use, when `binding` is current.
std::expected<void, OvAppError> send_ready_message(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                                   const std::optional<BridgeRoute>& route, std::string_view session_id,
                                                   const HostCallContext& caller);

// A "req" whose method was "host." + route_key.
std::expected<void, OvAppError> handle_host_request(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                    const WorkContext& work, std::string request_id,
                                                    std::string route_key, std::optional<std::string> params);
// A "notify" whose method was "host." + route_key; nothing is ever answered.
std::expected<void, OvAppError> handle_host_notify(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                   const WorkContext& work, std::string route_key,
                                                   std::optional<std::string> params);

// Hands a request to the page's logic; a refusal is answered BRIDGE_INTERNAL_ERROR.
std::expected<void, OvAppError> deliver_request_or_fail(PageBridgeEndpoint& endpoint, const WorkContext& work,
                                                        std::string_view request_id, LogicBridgeMessage message);

// The work of the host task running on this thread, if any (set while a
// handler is called).
const WorkContext* current_host_work();

// Makes `work` the thread's current host work for its lifetime.
class ScopedHostWork {
public:
    explicit ScopedHostWork(const WorkContext* work);
    ~ScopedHostWork();
    ScopedHostWork(const ScopedHostWork&) = delete;
    ScopedHostWork& operator=(const ScopedHostWork&) = delete;

private:
    const WorkContext* saved_;
};

}  // namespace orvane::ovapp::bridge
