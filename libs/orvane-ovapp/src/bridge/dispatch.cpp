/*
 * Carries a page's frame from admission to its handler. Admission copies the session state into an
 * AdmittedFrame under the session lock; dispatch later works from that copy without the lock, so
 * handlers compare it with the endpoint again before they act. A hello makes a session ready: the
 * version-2 handshake installs new work itself, while version 3 uses work that
 * connect_bound_document installed beforehand. When work is replaced or the page unloads, the
 * state changes under the lock, and revoke_document_session then cancels what the old work left
 * behind.
 */
#include "orvane/ovapp/bridge/dispatch.h"

#include <algorithm>

#include <fmt/format.h>

#include <orvane/base/base64url.h>
#include <orvane/base/json_reader.h>

#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_lifecycle.h"

namespace orvane::ovapp::bridge {
namespace {

OvAppError hello_error(std::string text) { return OvAppError::bridge(std::move(text)); }

// How answers reach the document of `work`: a version-3 session names its
// session id; the work itself is the opaque target.
BridgeRoute route_of(const BridgeSessionState& state) {
    // Callers hold the session lock, as the binding and the work must belong together. The session
    // id stays empty without a bridge binding, and send_hello_ack reads that as version 2.
    BridgeRoute route;
    if (state.bridge_binding) route.session_id = state.bridge_binding->session_id();
    route.target = state.work;
    return route;
}

// A frame is stale once its work id no longer matches the endpoint or its revocation signal has
// fired. A frame without a signal is judged by the work id alone.
bool is_current(const PageBridgeEndpoint& endpoint, const AdmittedFrame& frame) {
    return endpoint.binding_matches(frame.binding) && !(frame.revocation && frame.revocation->fired());
}

bool nonce_accepted(const PageBridgeEndpoint& endpoint, const std::string& nonce) {
    const auto expected = endpoint.expected_nonce();
    // With no expected nonce set, whatever the page sends is accepted.
    return !expected || *expected == nonce;
}

bool supports(const HelloMsg& hello, std::uint32_t version) {
    return std::find(hello.protocols_supported.begin(), hello.protocols_supported.end(), version) !=
           hello.protocols_supported.end();
}

void deliver_ready(PageBridgeEndpoint& endpoint, SessionWorkId binding, std::optional<BridgeRoute> route) {
    // A failed delivery is logged and not returned, so the handshake still goes on to answer the
    // page.
    if (auto delivered = endpoint.deliver_to_logic(logic::Ready{binding, std::move(route)}); !delivered)
        log_page_warning(endpoint.page(), "bridge ready bootstrap failed: " + to_string(delivered.error()));
    // The page's lifecycle events that waited for its bridge may go now.
    if (auto app = endpoint.app()) {
        if (auto page = find_page_instance(*app, endpoint.page().instance_id)) note_page_bridge_connected(*page);
    }
}

// Version-3 handshake on work that is already installed. A stale frame is dropped without an
// error, while a bad version, role or nonce is reported. A repeated hello on a ready session skips
// the bootstrap but gets the ack and the ready message again.
std::expected<void, OvAppError> bound_hello(PageBridgeEndpoint& endpoint, const AdmittedFrame& frame,
                                            const HelloMsg& hello) {
    if (!is_current(endpoint, frame)) return {};
    if (hello.v != 3 || !supports(hello, 3)) return std::unexpected(hello_error("V3 hello does not negotiate V3"));
    if (hello.role != "view") return std::unexpected(hello_error("Unexpected V3 hello role"));
    if (!nonce_accepted(endpoint, hello.nonce)) return std::unexpected(hello_error("Nonce mismatch"));
    if (!frame.bound_session_id) return std::unexpected(hello_error("missing V3 bridge binding"));
    const auto& session_id = *frame.bound_session_id;
    if (!frame.ready) {
        // A false result means that another hello made the session ready first or that the work
        // was replaced; either way this hello has nothing left to answer.
        if (!frame.binding || !mark_session_ready(endpoint, *frame.binding, session_id)) return {};
        deliver_ready(endpoint, *frame.binding, frame.route);
    }
    if (auto acked = send_hello_ack(endpoint, frame.binding, frame.route, hello.nonce, session_id); !acked)
        return acked;
    // admit_inbound_frame leaves the caller unset on a bound session, so it has to be filled in
    // before dispatch. Without it the ack goes out but the ready message does not.
    if (!frame.caller) return std::unexpected(OvAppError::bridge("session work without a caller"));
    return send_ready_message(endpoint, frame.binding, frame.route, session_id, *frame.caller);
}

// Version-2 handshake. A valid hello installs fresh work even when the session was already ready,
// so a reloaded document does not inherit the old one's requests and channels. All negotiation
// checks come before the state is touched.
std::expected<void, OvAppError> unbound_hello(PageBridgeEndpoint& endpoint, const AdmittedFrame& frame,
                                              const HelloMsg& hello) {
    if (hello.v != 2) return std::unexpected(hello_error(fmt::format("Unsupported protocol: {}", hello.v)));
    if (!supports(hello, 2)) return std::unexpected(hello_error("Protocol 2 not in supported list"));
    if (hello.role != "view") return std::unexpected(hello_error("Unexpected role: " + hello.role));
    if (!nonce_accepted(endpoint, hello.nonce)) return std::unexpected(hello_error("Nonce mismatch"));
    // An early exit that saves work for a stale frame. The test that decides is the one made under
    // the lock below.
    if (!endpoint.binding_matches(frame.binding)) return {};

    const auto session_id = hello_session_id(endpoint.wall_now(), endpoint.next_hello_number());
    auto app = endpoint.app();
    if (!app) return {};  // the page's app is gone: nobody to bind
    // The id is drawn before the work is built because the liveness guard and the work both carry
    // it. An id drawn by a hello that then loses the race is simply not used.
    const auto id = endpoint.next_session_work_id();
    const auto& shared = endpoint.session();
    auto work = std::make_shared<const SessionWork>(
        SessionWork{host_call_context_for_app(app), std::make_shared<const LivenessGuard>(shared, id), id});

    std::optional<SessionWorkId> replaced;
    BridgeRoute route;
    {
        std::lock_guard lock(shared->mutex);
        auto& state = *shared->state;
        // The work must still be what it was at admission, including none at all. If two hellos
        // were admitted under work 7 and the first installs 8, the second finds 8 instead of 7 and
        // stops.
        const bool same = frame.binding ? (state.work && state.work->id == *frame.binding) : !state.work;
        if (!same) return {};  // another hello replaced the work meanwhile
        // Bind goes to logic before the work is installed, under the lock, so
        // logic learns the works in the order they replace each other.
        if (auto bound = deliver_bind_to_logic(endpoint, id); !bound) return bound;
        if (state.work) replaced = state.work->id;
        state.work = work;
        // Without a bridge binding the route below carries no session id, so the answers use
        // version 2. The session stays not ready until the ack has been posted.
        state.bridge_binding.reset();
        state.session_id.reset();
        state.ready = false;
        route = route_of(state);
    }
    // Runs after the lock is released and before the new ack, so the old work's channels are
    // closed before the page hears of the new session.
    if (replaced) revoke_document_session(endpoint, *replaced, "Session replaced");
    if (auto acked = send_hello_ack(endpoint, id, route, hello.nonce, session_id); !acked) return acked;
    // Until this point a request admitted under the new work is answered with BRIDGE_NOT_READY. A
    // false result means that the work was replaced or unloaded after the ack, so neither logic
    // nor the page is told it is ready.
    if (!mark_session_ready(endpoint, id, session_id)) return {};
    deliver_ready(endpoint, id, route);
    return send_ready_message(endpoint, id, route, session_id, work->caller);
}

// "state.getSnapshot" params: an object with an optional text "scope", or an
// array holding the scope as its one element; anything else is no scope.
std::optional<std::string> snapshot_scope(const std::optional<std::string>& params) {
    if (!params) return std::nullopt;
    auto value = json::parse_document(*params, [](json::Reader& r) { return r.read_any(); });
    if (!value) return std::nullopt;
    // Points into the parsed value, so the text is copied out before returning. Both {"scope":"a"}
    // and ["a"] give "a", while ["a","b"] gives no scope.
    const nlohmann::json* scope = nullptr;
    if (value->is_object()) {
        auto found = value->find("scope");
        if (found != value->end()) scope = &*found;
    } else if (value->is_array() && value->size() == 1) {
        scope = &(*value)[0];
    }
    if (scope && scope->is_string()) return scope->get<std::string>();
    return std::nullopt;
}

// Refuses a request by answering the page. The result tells whether that answer could be sent, so
// a refused request is not in itself a dispatch error.
std::expected<void, OvAppError> answer_request(PageBridgeEndpoint& endpoint, const AdmittedFrame& frame,
                                               std::string_view id, std::string code, std::string text) {
    return send_res_error(endpoint, frame.binding, frame.route, id, bridge_error_new(std::move(code), std::move(text)));
}

std::string cap_mismatch(const std::string& required) { return "Capability mismatch: expected '" + required + "'"; }

// Checks run from staleness to readiness to capability, and a request then takes one of three
// ways: snapshot, host method or logic. Stale frames get no answer, since their document is no
// longer the current one.
std::expected<void, OvAppError> dispatch_request(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                 const AdmittedFrame& frame, ReqMsg req) {
    if (!is_current(*endpoint, frame)) return {};
    if (!frame.ready) return answer_request(*endpoint, frame, req.id, "BRIDGE_NOT_READY", "Bridge not ready");
    // The capability is derived from the method name and must match exactly. An empty one is
    // tested first to give it a text of its own.
    const auto required = expected_cap(req.method);
    if (req.cap.empty()) return answer_request(*endpoint, frame, req.id, "BRIDGE_MALFORMED_MESSAGE", "Missing cap");
    if (req.cap != required)
        return answer_request(*endpoint, frame, req.id, "BRIDGE_MALFORMED_MESSAGE", cap_mismatch(required));
    const auto work = frame.work();
    if (req.method == "state.getSnapshot") {
        // The id is needed twice, in the message and for the failure answer. The copy is made
        // first because req.id is moved from within the same call.
        auto id = req.id;
        return deliver_request_or_fail(
            *endpoint, work, id,
            logic::StateSnapshotRequest{frame.binding, std::move(req.id), snapshot_scope(req.params), frame.route});
    }
    if (req.method.starts_with("host."))
        return handle_host_request(endpoint, work, std::move(req.id), req.method.substr(5), std::move(req.params));
    if (!frame.binding) return {};
    // The entry is filed under the binding as well as the id, because revoke_document_session
    // takes all entries of a binding and fires them. One registered just after that sweep would be
    // missed, which is why the binding is compared again below.
    auto registration = register_pending_request(endpoint->pending_requests(), req.id, *frame.binding);
    // The work may have been replaced while the request was registered.
    if (!endpoint->binding_matches(frame.binding)) return {};
    // Taken before the registration is moved into the logic message.
    auto cancel = registration->cancel();
    auto id = req.id;
    return deliver_request_or_fail(*endpoint, work, id,
                                   logic::Request{frame.binding, std::move(req.id), std::move(req.method),
                                                  std::move(req.params), std::move(registration), std::move(cancel),
                                                  frame.route});
}

std::expected<void, OvAppError> dispatch_notify(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                const AdmittedFrame& frame, NotifyMsg notify) {
    // A notification has no id to answer to, so stale, early and wrong-capability ones are all
    // dropped silently.
    if (!is_current(*endpoint, frame) || !frame.ready) return {};
    if (notify.cap.empty() || notify.cap != expected_cap(notify.method)) return {};
    if (notify.method.starts_with("host."))
        return handle_host_notify(endpoint, frame.work(), notify.method.substr(5), std::move(notify.params));
    return endpoint->deliver_to_logic(
        logic::Notify{frame.binding, std::move(notify.method), std::move(notify.params), frame.route});
}

// Turns the page's answer into the outcome of a view call. Readiness is not required, only that
// the frame is still current.
std::expected<void, OvAppError> dispatch_response(PageBridgeEndpoint& endpoint, const AdmittedFrame& frame,
                                                  ResMsg res) {
    if (!is_current(endpoint, frame)) return {};
    ViewCallReply outcome;
    if (res.ok) {
        // A success without a result completes the call with JSON null, so the waiting side still
        // gets a value.
        outcome = res.result.value_or(nlohmann::json(nullptr));
    } else if (!res.error) {
        outcome = std::unexpected(ViewCallError{"BRIDGE_INTERNAL_ERROR", std::string(), std::nullopt});
    } else {
        std::string code;
        if (res.error->code.is_string()) {
            code = res.error->code.get<std::string>();
        } else if (res.error->code.is_number()) {
            // Numeric codes are kept as text, so 404 becomes "404". Other types, such as an
            // object, are logged and replaced by the internal error code.
            code = res.error->code.dump();
        } else {
            log_page_warning(endpoint.page(),
                             "Unexpected bridge error code type in response: " + res.error->code.dump());
            code = "BRIDGE_INTERNAL_ERROR";
        }
        outcome = std::unexpected(
            ViewCallError{std::move(code), res.error->message.value_or(std::string()), std::move(res.error->data)});
    }
    (void)complete_view_call_from_page(res.id, endpoint.page().instance_id, frame.binding, std::move(outcome));
    return {};
}

std::expected<void, OvAppError> dispatch_channel_open(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                      const AdmittedFrame& frame, ChOpenMsg open) {
    if (!is_current(*endpoint, frame)) return {};
    if (!frame.ready)
        return send_channel_ack_error(*endpoint, frame.binding, frame.route, open.id, "BRIDGE_NOT_READY",
                                      "Bridge not ready");
    const auto required = expected_cap(open.topic);
    // An empty capability falls under the mismatch here, unlike in dispatch_request, where it has
    // its own text.
    if (open.cap != required)
        return send_channel_ack_error(*endpoint, frame.binding, frame.route, open.id, "BRIDGE_MALFORMED_MESSAGE",
                                      cap_mismatch(required));
    if (open.topic.starts_with("host."))
        return open_host_channel(endpoint, frame.work(), std::move(open.id), open.topic.substr(5),
                                 std::move(open.params));
    // Kept for the failure ack, because open.id is moved into the logic message. A failed delivery
    // is told to the page through that ack, and dispatch itself still counts as successful.
    auto id = open.id;
    if (auto delivered = endpoint->deliver_to_logic(
            logic::ChannelOpen{frame.binding, std::move(open.id), std::move(open.topic), std::move(open.params),
                               frame.route});
        !delivered)
        (void)send_channel_ack_error(*endpoint, frame.binding, frame.route, id, "BRIDGE_INTERNAL_ERROR",
                                     to_string(delivered.error()));
    return {};
}

std::expected<void, OvAppError> dispatch_unknown(PageBridgeEndpoint& endpoint, const AdmittedFrame& frame,
                                                 const UnknownMsg& unknown) {
    // Without an id there is nothing the page could match an answer to, so the message is dropped.
    if (!is_current(endpoint, frame) || !unknown.id) return {};
    if (!unknown.v)
        return answer_request(endpoint, frame, *unknown.id, "BRIDGE_PROTOCOL_MISMATCH", "Unsupported protocol: missing");
    // The most specific text wins: the kind if there is one, then the parser's reason, then a
    // fixed text. A kind of "foo" gives "Unknown kind: foo".
    std::string text = unknown.kind     ? "Unknown kind: " + *unknown.kind
                       : unknown.reason ? *unknown.reason
                                        : std::string("Unknown message");
    return answer_request(endpoint, frame, *unknown.id, "BRIDGE_MALFORMED_MESSAGE", std::move(text));
}

}  // namespace

std::expected<AdmittedFrame, OvAppError> admit_inbound_frame(PageBridgeEndpoint& endpoint, std::string_view frame) {
    const auto& shared = endpoint.session();
    // One lock covers the check and the copying, so the message, work id, route and readiness all
    // describe the same moment. Nothing here changes the session.
    std::lock_guard lock(shared->mutex);
    const auto& state = *shared->state;
    auto message = admit_inbound_frame(state.bridge_binding, frame);
    if (!message) return std::unexpected(message.error());
    AdmittedFrame admitted;
    admitted.message = std::move(*message);
    if (state.work) {
        admitted.binding = state.work->id;
        admitted.route = route_of(state);
        // The caller is copied for unbound sessions only; bound_hello reports an error if a bound
        // frame arrives without one.
        if (!state.bridge_binding) admitted.caller = state.work->caller;
    }
    if (state.bridge_binding) admitted.bound_session_id = state.bridge_binding->session_id();
    admitted.bound = state.bridge_binding.has_value();
    admitted.ready = state.ready;
    return admitted;
}

bool mark_session_ready(PageBridgeEndpoint& endpoint, SessionWorkId work_id, std::string session_id) {
    const auto& shared = endpoint.session();
    std::lock_guard lock(shared->mutex);
    auto& state = *shared->state;
    // Succeeds at most once for a given work, so of two hellos on the same work only one goes on
    // to deliver the ready bootstrap.
    if (!state.work || state.work->id != work_id || state.ready) return false;
    state.session_id = std::move(session_id);
    state.ready = true;
    return true;
}

std::expected<void, OvAppError> send_hello_ack(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                               const std::optional<BridgeRoute>& route, std::string_view nonce,
                                               std::string_view session_id) {
    // A binding that is no longer current counts as success without sending, so an outdated hello
    // ends quietly.
    if (!endpoint.binding_matches(binding)) return {};
    // The route decides the version: with a session id the ack names version 3 and the frame
    // carries that id, without one it names version 2 and carries none.
    const bool v3 = route && route->session_id;
    auto text = write_frame(hello_ack_frame(nonce, v3 ? 3 : 2, session_id), v3 ? route->session_id : std::nullopt);
    if (!text) return std::unexpected(text.error());
    return endpoint.post(route, std::move(*text));
}

std::string hello_session_id(std::chrono::system_clock::time_point now, std::uint64_t counter) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A clock before the epoch counts as 0. At 1000 ms with counter 7 the text is "1000-7",
    // encoded as "MTAwMC03"; the counter keeps hellos within the same millisecond apart.
    const auto text = fmt::format("{}-{}", ms < 0 ? 0 : ms, counter);
    return base::base64url_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Answers for ready version-2 frames that are still current. For requests it repeats the
// capability and "host." tests of dispatch_request, so a change to those tests has to be made in
// both places.
bool dispatches_to_logic_only(const PageBridgeEndpoint& endpoint, const AdmittedFrame& frame) {
    if (frame.bound || !frame.binding || !frame.ready || !is_current(endpoint, frame)) return false;
    if (std::holds_alternative<StateAckMsg>(frame.message) || std::holds_alternative<ResMsg>(frame.message)) return true;
    const auto* req = std::get_if<ReqMsg>(&frame.message);
    return req && !req->method.starts_with("host.") && !req->cap.empty() && req->cap == expected_cap(req->method);
}

std::expected<void, OvAppError> dispatch_inbound_frame(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                       std::optional<std::uint64_t> document_generation,
                                                       AdmittedFrame frame) {
    (void)document_generation;  // every page work gets a liveness guard of its own
    auto& ep = *endpoint;
    // The message is moved out of the frame while handlers also receive the frame by reference, so
    // they must read the message from their own parameter and not from frame.message.
    return std::visit(
        [&](auto&& message) -> std::expected<void, OvAppError> {
            using M = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<M, HelloMsg>) {
                return frame.bound ? bound_hello(ep, frame, message) : unbound_hello(ep, frame, message);
            } else if constexpr (std::is_same_v<M, ReqMsg>) {
                return dispatch_request(endpoint, frame, std::move(message));
            } else if constexpr (std::is_same_v<M, NotifyMsg>) {
                return dispatch_notify(endpoint, frame, std::move(message));
            } else if constexpr (std::is_same_v<M, ResMsg>) {
                return dispatch_response(ep, frame, std::move(message));
            } else if constexpr (std::is_same_v<M, CancelMsg>) {
                if (frame.binding && is_current(ep, frame)) ep.pending_requests().cancel(*frame.binding, message.id);
                return {};
            } else if constexpr (std::is_same_v<M, ChOpenMsg>) {
                return dispatch_channel_open(endpoint, frame, std::move(message));
            } else if constexpr (std::is_same_v<M, ChDataMsg>) {
                if (!frame.binding || !is_current(ep, frame)) return {};
                // Host channels are tried first, and the fields are passed without being moved.
                // They are therefore still whole when the id turns out not to be a host channel
                // and the data goes on to logic.
                if (host_channel_data(ep, frame.work(), message.id, message.payload) != ChannelStep::NotHostChannel)
                    return {};
                return ep.deliver_to_logic(
                    logic::ChannelData{frame.binding, std::move(message.id), std::move(message.payload)});
            } else if constexpr (std::is_same_v<M, ChCloseMsg>) {
                if (!frame.binding || !is_current(ep, frame)) return {};
                if (host_channel_close(ep, frame.work(), message.id, message.code, message.reason) !=
                    ChannelStep::NotHostChannel)
                    return {};
                return ep.deliver_to_logic(logic::ChannelClose{frame.binding, std::move(message.id),
                                                               std::move(message.code), std::move(message.reason)});
            } else if constexpr (std::is_same_v<M, StateAckMsg>) {
                if (!is_current(ep, frame)) return {};
                return ep.deliver_to_logic(logic::StateAck{frame.binding, std::move(message.scope), message.rev});
            } else {
                // Whatever no branch above names ends here, so a new message type needs a branch
                // of its own unless it converts to UnknownMsg.
                return dispatch_unknown(ep, frame, message);
            }
        },
        std::move(frame.message));
}

// Installs the work for a version-3 document, replacing any earlier work unconditionally. The
// session is not ready yet: bound_hello makes it so once the document's hello arrives.
std::expected<SessionWorkId, OvAppError> connect_bound_document(PageBridgeEndpoint& endpoint, HostCallContext caller,
                                                                std::shared_ptr<const void> authority,
                                                                BridgeBinding binding) {
    const auto id = endpoint.next_session_work_id();
    auto work = std::make_shared<const SessionWork>(SessionWork{std::move(caller), std::move(authority), id});
    std::optional<SessionWorkId> replaced;
    {
        const auto& shared = endpoint.session();
        std::lock_guard lock(shared->mutex);
        // Logic hears of the new work before it is installed. If that delivery fails, the previous
        // work and binding stay in place unchanged.
        if (auto bound = deliver_bind_to_logic(endpoint, id); !bound) return std::unexpected(bound.error());
        auto& state = *shared->state;
        if (state.work) replaced = state.work->id;
        state.work = std::move(work);
        state.bridge_binding = std::move(binding);
        state.session_id.reset();
        state.ready = false;
    }
    if (replaced) revoke_document_session(endpoint, *replaced, "Session replaced");
    return id;
}

// Cancels everything filed under one work id. Callers have already removed or replaced that work
// and released the session lock. The steps go from requests and notifications through view calls
// and channels to logic, which is told last.
void revoke_document_session(PageBridgeEndpoint& endpoint, SessionWorkId binding, std::string_view reason) {
    for (const auto& signal : endpoint.pending_requests().take_binding(binding)) signal->fire();
    for (const auto& signal : endpoint.host_notifies().take_binding(binding)) signal->fire();
    cancel_view_calls_of_binding(endpoint.page().instance_id, binding, "Document session revoked");
    const std::string code = "BRIDGE_CANCELED";
    // The entries have already left the table when they are closed. The result of the send is
    // ignored, so a page that cannot be reached does not keep the remaining channels open.
    for (auto& [id, entry] : endpoint.host_channels().take_binding(binding)) {
        (void)send_channel_close(endpoint, binding, entry.route, id, code, std::string(reason));
        // The close message goes in before sending ends, so the receiving side can learn the code
        // and reason and not just see the channel stop.
        entry.inbound->send(ChannelCloseMsg{code, std::string(reason)});
        entry.inbound->close_sending();
    }
    // A page whose logic is gone has nothing left to tell.
    (void)endpoint.deliver_to_logic(logic::Unbind{binding, std::string(reason)});
}

void mark_page_unloaded(PageBridgeEndpoint& endpoint, std::string_view reason) {
    std::optional<SessionWorkId> removed;
    {
        const auto& shared = endpoint.session();
        std::lock_guard lock(shared->mutex);
        auto& state = *shared->state;
        state.session_id.reset();
        state.ready = false;
        state.bridge_binding.reset();
        // The id is saved before the work is dropped, as it is the key for the revocation after
        // the lock. A second unload finds no work and revokes nothing.
        if (state.work) removed = state.work->id;
        state.work.reset();
    }
    if (removed) revoke_document_session(endpoint, *removed, reason);
}

void revoke_page_document(PageInstance& page, std::string_view reason) {
    // A page without a bridge endpoint has no session to end.
    if (auto endpoint = page_bridge_endpoint(page)) mark_page_unloaded(*endpoint, reason);
}

}  // namespace orvane::ovapp::bridge
