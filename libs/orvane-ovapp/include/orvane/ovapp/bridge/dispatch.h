#pragma once
// What the host does with one frame a page sent: admission against the page's
// bridge session (a snapshot of the session taken under its lock), the hello
// handshake that gives the page its session, and the dispatcher that answers,
// runs host routes, completes the host's view calls and hands the rest to the
// page's logic.
//
// Threads: admission and dispatch run on the thread that delivers the page's
// web messages and never wait for handlers.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/bridge/wire.h"

namespace orvane::ovapp {
class PageInstance;
}

namespace orvane::ovapp::bridge {

// A frame admitted for a page, with the session as it was at admission.
struct AdmittedFrame {
    std::optional<SessionWorkId> binding;        // the work current at admission
    std::optional<BridgeRoute> route;            // that work's reply route
    std::optional<HostCallContext> caller;       // unbound sessions only
    std::shared_ptr<Signal> revocation;          // set by the browser document path
    std::optional<std::string> bound_session_id;  // the binding's session id when bound
    InboundMessage message;
    bool bound = false;
    bool ready = false;

    WorkContext work() const { return {binding, route, caller, revocation}; }
};

// Admits and parses `frame` against the page's session (version 2 without a
// binding, version 3 with one). Every refusal: Bridge "invalid bridge protocol
// envelope".
std::expected<AdmittedFrame, OvAppError> admit_inbound_frame(PageBridgeEndpoint& endpoint, std::string_view frame);

// Sets `ready` and the session id when `work_id` is the current work and the
// session is not ready yet; gives whether it did.
bool mark_session_ready(PageBridgeEndpoint& endpoint, SessionWorkId work_id, std::string session_id);

// Sends "helloAck" (protocol 3 through a route with a session id, else 2)
// while `binding` is still the page's current one.
std::expected<void, OvAppError> send_hello_ack(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                               const std::optional<BridgeRoute>& route, std::string_view nonce,
                                               std::string_view session_id);

// The session id of a page's hello: URL-safe Base64 without padding of
// "<milliseconds since 1970>-<hello counter>".
std::string hello_session_id(std::chrono::system_clock::time_point now, std::uint64_t counter);

// Whether dispatching `frame` only hands it to the page's logic, waiting for
// nothing and running no host route: a request, a state acknowledgement or an
// answer to a view call of the current, ready work, whose request names a
// logic method with its capability. Such a frame may be dispatched on the engine's reader.
bool dispatches_to_logic_only(const PageBridgeEndpoint& endpoint, const AdmittedFrame& frame);

// Acts on one admitted frame. Refusals the page can receive are answered on
// the bridge; handshake failures and failed deliveries to logic are returned
// (the caller logs them); everything else that is not current is ignored.
std::expected<void, OvAppError> dispatch_inbound_frame(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                       std::optional<std::uint64_t> document_generation,
                                                       AdmittedFrame frame);

// The browser's tab bridge connects a control document bound by `binding`
// to the page: a new session work for `caller` under the browser's
// `authority`, Bind to logic, then the work and binding installed with the
// session id and ready flag cleared.
std::expected<SessionWorkId, OvAppError> connect_bound_document(PageBridgeEndpoint& endpoint, HostCallContext caller,
                                                                std::shared_ptr<const void> authority,
                                                                BridgeBinding binding);

// Ends everything of the page's session work `binding`, in order: its
// in-flight requests and host notifications are cancelled, its pending view
// calls end with BRIDGE_CANCELED "Document session revoked", its host
// channels are closed with BRIDGE_CANCELED and `reason` (the page hears
// "ch.close" only while it still holds the binding), and the logic is told
// (Unbind with `reason`: its channels hear the same close). No lock is held while signals fire or
// messages go out. Reasons: "Session replaced", "Browser document revoked",
// "Page unloaded".
void revoke_document_session(PageBridgeEndpoint& endpoint, SessionWorkId binding, std::string_view reason);

// The page's document went away: the session has no work any more, and the
// removed work is revoked with `reason` ("Page unloaded" for an unload or a
// lost renderer, the eviction text for an evicted page).
void mark_page_unloaded(PageBridgeEndpoint& endpoint, std::string_view reason = "Page unloaded");

// mark_page_unloaded with `reason` for the page's endpoint; nothing for a page
// that has none (it never spoke to the bridge). The page layer reaches it
// through its session hooks (page/page_session_hooks.h).
void revoke_page_document(PageInstance& page, std::string_view reason);

}  // namespace orvane::ovapp::bridge
