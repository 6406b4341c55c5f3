#pragma once
// Calls into a page's logic that no script awaits: the page's lifecycle
// callbacks, drained one at a time by the per-page pump; the handler of a page
// notification; the close listener of a channel the page closes or that ends
// with its page; and a named page-service handler the host calls. Script
// failures only reach the log. Also the script-call helpers the page bridge's
// logic side shares: awaiting a call, and a script failure as a bridge error.
//
// Threads: the app's logic worker; every task runs on its local task set.
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/page_bridge_state.h>
#include <orvane/ovapp/appservice/page_service.h>
#include <orvane/ovapp/common/error.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// Calls `function` with `this_value` and `args` and awaits a returned promise
// (a value that is not a promise counts as settled).
asio::awaitable<vesk::Result<vesk::Value>> call_and_await(vesk::Context context, vesk::Value function,
                                                          vesk::Value this_value, std::vector<vesk::Value> args);

// The same, racing the cancel signal: none when the signal fired (or its
// sender went) first; the call's promise is then no longer awaited.
asio::awaitable<std::optional<vesk::Result<vesk::Value>>> call_and_await_until(
    vesk::Context context, vesk::Value function, vesk::Value this_value, std::vector<vesk::Value> args,
    bridge::CancelSignalReceiver cancel);

// No argument for none, else the one argument.
std::vector<vesk::Value> argument_list(std::optional<vesk::Value> argument);

// A script failure as the page sees it: a thrown object with a text `code`
// keeps its code, its text `message` and its `data`; a host error with a code
// keeps code, message and data; anything else is BRIDGE_INTERNAL_ERROR with
// the error's text.
ResError bridge_error_from_script_error(const vesk::Error& error);

// Parsed params of a page message: absent, the text "null" or text that does
// not parse give none.
std::optional<vesk::Value> params_value(const vesk::Context& context, const std::optional<std::string>& params);

// The per-page lifecycle pump: drains the entry's event queue, one callback
// at a time, and tears a closed service down when the queue is empty.
asio::awaitable<void> run_page_lifecycle_events(vesk::Context context, PageService entry);

// Queues a lifecycle event on the loaded page service (dropped when it is
// closed) and starts the pump when none runs.
void enqueue_page_lifecycle_event(const vesk::Context& context, const PageService& entry, PageLifecycleEvent event);

// A page notification: calls `handler` with the page object and the argument
// unless the binding's cancel signal fired; a failure is logged at error
// level "[" + path + "] notify '" + method + "' failed: " + text.
asio::awaitable<void> run_page_notify(vesk::Context context, vesk::Value handler, vesk::Value page_object,
                                      std::optional<vesk::Value> argument, std::string method, std::string app_id,
                                      std::string page_path, bridge::CancelSignalReceiver cancel);

// The page closed channel `channel_id`: after the channel's previous work, its
// close listener (taken out, so it runs once) gets {code, reason}; then the
// channel is removed when it still carries the delivery's token.
asio::awaitable<void> deliver_channel_close(vesk::Context context, PageService entry, std::string channel_id,
                                            bridge::ChannelDelivery delivery, std::string code, std::string reason);

// A channel of a removed page: its close listener gets {code, reason}.
asio::awaitable<void> notify_channel_closed_on_teardown(vesk::Context context, vesk::Value close_listener,
                                                        std::string code, std::string reason);

// The host calls handler `name` of the page's logic with an optional JSON
// payload; failures are logged "PageInstance service call '" + name +
// "' failed: " + error.
asio::awaitable<void> call_page_service_handler(vesk::Context context, PageService entry, std::string name,
                                                std::optional<std::string> payload);

}  // namespace orvane::ovapp::appservice
