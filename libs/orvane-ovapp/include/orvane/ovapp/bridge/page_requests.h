#pragma once
// The tasks that answer a page from its logic: a page request run against the
// page's handlers and answered with "res"; the open of a channel the page
// opened (the logic's topic handler) and its "ch.ack"; each "ch.data" handed
// to the channel's data listener in order; and the logic's own close of a
// channel ("ch.close").
//
// Threads: the app's logic worker, as tasks of its local task set.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/session.h"

namespace orvane::ovapp::bridge {

// The code of a call that ended because its page or service went away.
inline constexpr std::string_view kCanceled = "BRIDGE_CANCELED";

// A request's outcome: the result as JSON text, or the error the page receives.
using PageRequestOutcome = std::expected<std::string, ResError>;

// Runs a page request on the page's logic worker. Methods "surface.openPage"
// and "surface.openUrl" call the logic's own ov.surface function with the
// params' "page" or "url" member and "options" (answer "null"); any other
// method is the page handler of that name, called with the page object as
// `this` and the parsed params (absent, "null" or unparseable: no argument).
// A stream handler, or an async iterable result, answers with a stream
// (bridge/page_streams.h). The page's cancel ends the request with
// BRIDGE_CANCELED (no message), whatever the script does later.
// Errors: BRIDGE_CANCELED for a released service; BRIDGE_METHOD_NOT_FOUND
// "Method not found: " + method; BRIDGE_MALFORMED_MESSAGE "surface.<name>
// requires a params object"; a script failure as bridge_error_from_script_error;
// a result as js_result_to_json_text.
asio::awaitable<PageRequestOutcome> run_page_request(vesk::Context context, appservice::PageService service,
                                                     std::shared_ptr<PageBridgeEndpoint> endpoint,
                                                     const logic::Request& request);

// A script value as the JSON text of a result: undefined and null "null";
// a finite number written from its double (3 is "3.0"); a string as its
// literal; an object or array as JSON.stringify writes it. Errors
// (BRIDGE_INTERNAL_ERROR): "Invalid number" for NaN and the infinities, the
// thrown error's text when JSON.stringify throws, "Unsupported JS return type"
// for anything else (symbols, functions, big integers).
PageRequestOutcome js_result_to_json_text(const vesk::Value& value);

// Runs the request, releases its pending registration and answers the page.
// An answer that cannot be sent is logged: at debug level "Dropping bridge
// response for departed page: ..." after a cancel or for a page that left,
// else at error level "Bridge response failed: ...".
asio::awaitable<void> serve_page_request(vesk::Context context, appservice::PageService service,
                                         std::shared_ptr<PageBridgeEndpoint> endpoint, logic::Request request);

// What the open task of a channel receives.
struct OpenChannelTask {
    appservice::PageService service;
    std::string channel_id;
    SessionWorkId binding = 0;
    std::uint64_t token = 0;
    DeliveryDone open_done;  // completing or dropping it releases the first delivery
    vesk::Value handler;
    vesk::Value page_object;
    std::vector<vesk::Value> args;  // params (undefined for none), channel object
    CancelSignalReceiver cancel;    // the channel's own signal
    messaging::OneshotSender<std::optional<ResError>> slot;  // none: the open succeeded
};

// Calls the topic's handler and awaits it, racing the channel's cancel signal;
// a failed open removes the channel when it still carries this open's token.
asio::awaitable<void> open_logic_channel(vesk::Context context, OpenChannelTask task);

// Answers the page's "ch.open" with "ch.ack" once the open task put its
// outcome (a slot closed without one: BRIDGE_CANCELED); send failures ignored.
asio::awaitable<void> acknowledge_channel_open(messaging::OneshotReceiver<std::optional<ResError>> slot,
                                               std::shared_ptr<PageBridgeEndpoint> endpoint, std::string channel_id,
                                               SessionWorkId binding, std::optional<BridgeRoute> route);

// Hands one "ch.data" payload to the channel's data listener after the
// channel's previous work; a failure other than a cancel is logged at error
// level "channel '" + id + "' data handler failed: " + code.
asio::awaitable<void> deliver_channel_data(vesk::Context context, appservice::PageService service,
                                           std::shared_ptr<PageBridgeEndpoint> endpoint, std::string channel_id,
                                           ChannelDelivery delivery, vesk::Value payload);

// The logic closes a channel: nothing while its binding is no longer current;
// else its entry (when still this channel's) is removed, its close listener
// gets {code, reason} (empty texts when absent) and the page gets "ch.close".
asio::awaitable<std::expected<void, OvAppError>> close_logic_channel(
    vesk::Context context, std::shared_ptr<SharedPageBridgeState> state, std::shared_ptr<PageBridgeEndpoint> endpoint,
    std::string channel_id, SessionWorkId binding, std::optional<BridgeRoute> route, std::uint64_t token,
    std::optional<std::string> code, std::optional<std::string> reason);

}  // namespace orvane::ovapp::bridge
