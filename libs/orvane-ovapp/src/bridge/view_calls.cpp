/*
 * Starts calls from the host to a page's view: registers each call for its reply, sends the
 * request frame and returns the id with the reply. Registration comes before the send so that a
 * quick answer finds its entry. Both functions need a current session work, and both complete the
 * entry themselves when the send fails, so that it is not left waiting.
 */
#include "orvane/ovapp/bridge/view_calls.h"

#include <utility>

namespace orvane::ovapp::bridge {

std::expected<StartedViewCall, OvAppError> start_view_call(PageBridgeEndpoint& endpoint, std::string_view method,
                                                           const std::optional<std::string>& params_json) {
    const auto work = current_work_context(endpoint);
    if (!work.binding) return std::unexpected(OvAppError::bridge("page has no bridge session"));
    auto [number, reply] = register_view_call(endpoint.page().instance_id, *work.binding);
    auto id = view_call_id_text(number);
    const auto frame = view_req_frame(id, method, params_json, expected_cap(method));
    if (auto sent = send_record(endpoint, work.binding, work.route, frame); !sent) {
        (void)complete_view_call(number, std::unexpected(ViewCallError{"BRIDGE_INTERNAL_ERROR", to_string(sent.error())}));
        return std::unexpected(sent.error());
    }
    return StartedViewCall{std::move(id), std::move(reply)};
}

std::expected<StartedViewCall, OvAppError> start_logic_view_call(PageBridgeEndpoint& endpoint,
                                                                 std::string_view method,
                                                                 const std::optional<std::string>& params_json) {
    const auto work = current_work_context(endpoint);
    if (!work.binding) return std::unexpected(OvAppError::bridge("View bridge has no active document session"));
    const auto cap = expected_cap(method);
    auto filed = register_logic_view_call(endpoint.page().instance_id, *work.binding);
    if (!filed) return std::unexpected(std::move(filed.error()));
    auto& [id, reply] = *filed;
    // Completes the filed call with the error's message, which is copied before the error itself
    // is moved into the return value.
    auto drop = [&](OvAppError error) {
        (void)complete_view_call_by_id(id, std::unexpected(ViewCallError{"BRIDGE_CANCELED", error.message}));
        return std::unexpected(std::move(error));
    };
    // The session may have changed since the snapshot. send_record would then drop the frame and
    // still report success, leaving a call that gets no answer, so the mismatch is turned into an
    // error here.
    if (!endpoint.binding_matches(work.binding))
        return drop(OvAppError::bridge("View bridge document session was revoked"));
    if (auto sent = send_record(endpoint, work.binding, work.route, view_req_frame(id, method, params_json, cap)); !sent)
        return drop(std::move(sent.error()));
    return StartedViewCall{std::move(id), std::move(reply)};
}

}  // namespace orvane::ovapp::bridge
