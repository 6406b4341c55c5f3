#pragma once
// Keeps a page's view in step with its page object's data: `_setData` numbers
// each batch of JSON Patch operations with the page's state revision and sends
// it as "state.patch"; a document that binds anew gets the whole state as
// "state.snapshot" at its Ready; "state.getSnapshot" is answered with the
// revision and the data. A batch handed over with a callback learns its fate
// once: "acked", "deferred" or "dropped".
//
// Threads: the logic worker thread of the page's context. The steps take the
// page's bridge state lock briefly and release it before calling script code
// or posting (only the Ready snapshot reads the page data while holding it).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/page_bridge_state.h>
#include <orvane/ovapp/appservice/page_service.h>
#include <orvane/ovapp/common/error.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// "acked", "deferred", "dropped".
inline constexpr std::string_view kStatusAcked = "acked";
inline constexpr std::string_view kStatusDeferred = "deferred";
inline constexpr std::string_view kStatusDropped = "dropped";

// Checks the shape of a batch: JSON, an array of patch operations, each an
// object with text `op` and `path` (other keys ignored, a key given twice
// refused) or the array [op, path, value]. Otherwise InvalidParameter holding
// the JSON reader's text.
std::expected<void, OvAppError> check_patch_ops(std::string_view ops_json);

// PageSvc.prototype._setData(opsJson, callback?, failed?): spawns the batch's
// steps and returns a promise that settles once the batch was sent, deferred
// or dropped; given a function `failed`, it returns nothing and a failure is
// handed to `failed` (the rejection's error) instead.
vesk::Result<vesk::Value> page_set_data(const vesk::CallInfo& call);

// Bind, under the caller's lock: applied (true) only when newer than every
// binding applied before; sets current and highest binding and asks for a
// snapshot at the next Ready.
bool apply_bind_state(bridge::PageBridgeState& state, bridge::SessionWorkId binding);
// Unbind, under the caller's lock: current binding becomes none when it is
// `binding`; the binding's pending acknowledgements are taken out.
std::vector<bridge::PendingStateAck> unbind_state(bridge::PageBridgeState& state, bridge::SessionWorkId binding);
// After the lock: each taken acknowledgement gets "dropped" from a task of
// its own, while the service is not released and its context takes tasks;
// otherwise they are dropped without a call.
void settle_dropped_acks(const vesk::Context& context, const PageService& service,
                         std::vector<bridge::PendingStateAck> taken);

// "state.ack": settles the revision's callback with "acked" when `binding` is
// the current one and the entry was made for it; anything else changes nothing.
asio::awaitable<void> apply_state_ack(PageService service, std::optional<bridge::SessionWorkId> binding,
                                      std::uint64_t rev);

// The state step of Ready: sends a snapshot when one is due. False when the
// snapshot could not be built or sent (the page is then not marked ready).
asio::awaitable<bool> sync_state_at_ready(vesk::Context context, PageService service,
                                          std::optional<bridge::SessionWorkId> binding,
                                          std::optional<bridge::BridgeRoute> route);

// Answers "state.getSnapshot" with {"rev", "state"}; the revision is not
// raised. A failure to send is returned.
asio::awaitable<std::expected<void, OvAppError>> answer_state_snapshot(vesk::Context context, PageService service,
                                                                       std::optional<bridge::SessionWorkId> binding,
                                                                       std::string id,
                                                                       std::optional<bridge::BridgeRoute> route);

}  // namespace orvane::ovapp::appservice
