#pragma once
// A page's bridge endpoint: the page's session record, its tables of pending
// host requests, notifications and host channels with their token counters,
// the way frames reach the page's document, and the way messages reach the
// page's logic. Page hosting creates one per page; tests drive it through a
// recording poster.
//
// Every writer first checks that the work's binding is still the page's
// current one; when it is not, it sends nothing and reports success.
//
// Threads: any thread. Each table lock is held for one lookup or change only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>

#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/bridge/wire.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp::bridge {

// Posts one frame text to the page's document: through the route's reply
// target when there is a route, else to the page's web view. WebView "WebView
// not ready" when the page has no live web view.
class PagePoster {
public:
    virtual ~PagePoster() = default;
    virtual std::expected<void, OvAppError> post(const std::optional<BridgeRoute>& route, std::string frame) = 0;
};

// Hands one message to the page's logic worker.
using LogicSink = std::function<std::expected<void, OvAppError>(LogicBridgeMessage message)>;

struct PageIdentity {
    std::string instance_id;
    std::string app_id;
    std::string path;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Takes the next value of a token counter; its largest value is a fatal
// error named `what` ("... space exhausted").
std::uint64_t take_token(std::atomic<std::uint64_t>& counter, const char* what);

class PendingRequestTable;
class HostNotifyTable;
class HostChannelTable;

class PageBridgeEndpoint {
public:
    struct Options {
        PageIdentity page;
        std::weak_ptr<OvApp> app;
        std::shared_ptr<PagePoster> poster;
        LogicSink logic;
        asio::any_io_executor executor;  // the host executor
        SteadyClock now{};               // default: the steady clock
        WallClock wall_now{};            // default: the system clock (hello session ids)
    };
    static std::shared_ptr<PageBridgeEndpoint> create(Options options);
    ~PageBridgeEndpoint();

    const PageIdentity& page() const { return options_.page; }
    std::shared_ptr<OvApp> app() const { return options_.app.lock(); }
    const std::shared_ptr<SharedSessionState>& session() const { return session_; }
    const asio::any_io_executor& executor() const { return options_.executor; }
    std::chrono::steady_clock::time_point now() const;

    SessionWorkId next_session_work_id();
    // Makes a new session work for `caller` the page's current one (ready set,
    // version 2, session id none). The handshake's own steps replace this.
    std::shared_ptr<const SessionWork> begin_session_work(HostCallContext caller,
                                                          std::optional<std::string> session_id = std::nullopt);
    // Whether `binding` is the id of the page's current session work; false for none.
    bool is_current(std::optional<SessionWorkId> binding) const;
    // The same, except that none matches while the page has no session work.
    bool binding_matches(std::optional<SessionWorkId> binding) const;
    std::chrono::system_clock::time_point wall_now() const;
    // The next value of the hello counter (from 0).
    std::uint64_t next_hello_number();

    // The nonce the page's document carries (page hosting sets it); a hello
    // must present it when there is one.
    void set_expected_nonce(std::optional<std::string> nonce);
    std::optional<std::string> expected_nonce() const;

    std::expected<void, OvAppError> post(const std::optional<BridgeRoute>& route, std::string frame);
    std::expected<void, OvAppError> deliver_to_logic(LogicBridgeMessage message);

    // The page's way out of its logic (a PagePort over this endpoint), kept
    // alive by the endpoint.
    void set_logic_port(std::shared_ptr<const void> port);

    PendingRequestTable& pending_requests() { return *pending_; }
    HostNotifyTable& host_notifies() { return *notifies_; }
    HostChannelTable& host_channels() { return *channels_; }

private:
    explicit PageBridgeEndpoint(Options options);
    Options options_;
    std::shared_ptr<SharedSessionState> session_;
    std::atomic<std::uint64_t> next_work_id_{0};
    std::atomic<std::uint64_t> next_hello_{0};
    mutable std::mutex nonce_mutex_;
    std::optional<std::string> expected_nonce_;
    std::shared_ptr<PendingRequestTable> pending_;
    std::shared_ptr<HostNotifyTable> notifies_;
    std::shared_ptr<HostChannelTable> channels_;
    std::mutex port_mutex_;
    std::shared_ptr<const void> logic_port_;
};

// A warning tagged Native with the page's app id and path.
void log_page_warning(const PageIdentity& page, std::string message);

// Whether the work's binding is current and the work not revoked.
bool work_is_current(const PageBridgeEndpoint& endpoint, const WorkContext& work);

// The work context of a frame of the page's current session work.
WorkContext current_work_context(const PageBridgeEndpoint& endpoint);

// ---- Writers -----------------------------------------------------------------

// Writes `frame` for the route (version 3 when the route has a session id) and
// posts it, when `binding` is current (none: while the page has no session
// work, so a document before its hello hears its refusals).
std::expected<void, OvAppError> send_record(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                            const std::optional<BridgeRoute>& route, const OutboundFrame& frame);
std::expected<void, OvAppError> send_res_ok(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                            const std::optional<BridgeRoute>& route, std::string_view id,
                                            std::string result_json);
std::expected<void, OvAppError> send_res_error(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                               const std::optional<BridgeRoute>& route, std::string_view id,
                                               const ResError& error);
std::expected<void, OvAppError> send_sequenced_frame(PageBridgeEndpoint& endpoint,
                                                     std::optional<SessionWorkId> binding,
                                                     const std::optional<BridgeRoute>& route, OutboundKind kind,
                                                     std::string_view id, std::uint64_t seq, std::string payload_json);
std::expected<void, OvAppError> send_channel_ack(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                                 const std::optional<BridgeRoute>& route, std::string_view id,
                                                 const std::optional<ResError>& error);
std::expected<void, OvAppError> send_channel_close(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                                   const std::optional<BridgeRoute>& route, std::string_view id,
                                                   const std::optional<std::string>& code,
                                                   const std::optional<std::string>& reason);

// Hands Bind {id} to the page's logic.
std::expected<void, OvAppError> deliver_bind_to_logic(PageBridgeEndpoint& endpoint, SessionWorkId id);

}  // namespace orvane::ovapp::bridge
