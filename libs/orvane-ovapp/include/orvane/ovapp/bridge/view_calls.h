#pragma once
// The host's calls into a page's view: a "req" to the page's current
// document, answered by the page's "res" with the same id ("vc_1", "vc_2",
// ...). The answer, the page's departure or the revocation of the document
// completes the wait (core/page_instance.h keeps the pending table).
//
// Threads: any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance.h"

namespace orvane::ovapp::bridge {

struct StartedViewCall {
    std::string id;
    messaging::OneshotReceiver<ViewCallReply> reply;
};

// Files the call under the page's current document and posts
// {v, kind "req", id, method, params (when given), cap} to it (version 3
// through a bound session). A failed post takes the call out again and is
// returned; a page without a document fails with Bridge "page has no bridge
// session".
std::expected<StartedViewCall, OvAppError> start_view_call(PageBridgeEndpoint& endpoint, std::string_view method,
                                                           const std::optional<std::string>& params_json);

// A view call of the mini-app's logic, "lv_" ids: filed under the page's
// active document session before that session is checked again, so a later
// revocation always finds it. Errors, the call no longer filed: Bridge "View
// bridge has no active document session" (nothing filed), Bridge "View bridge
// document session was revoked", the post's own error. A session that stops
// being current while posting sends nothing and succeeds; its revocation ends
// the wait.
std::expected<StartedViewCall, OvAppError> start_logic_view_call(PageBridgeEndpoint& endpoint,
                                                                 std::string_view method,
                                                                 const std::optional<std::string>& params_json);

}  // namespace orvane::ovapp::bridge
