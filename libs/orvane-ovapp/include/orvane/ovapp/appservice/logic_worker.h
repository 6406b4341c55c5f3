#pragma once
// One script worker's side of the host: its current logic context and the
// handling of the service messages routed to it.
//
// Threads: everything here runs on the worker's thread, inside its event
// loop; one message is handled at a time.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/runtime.h>

namespace orvane::ovapp::appservice {

struct LogicWorker {
    WorkerId id = 0;
    vesk::Runtime* runtime = nullptr;
    // The worker's current logic context (`logic_context_slot`), or empty.
    vesk::Context logic_context;
    // A context prepared while the worker was idle and bound to no instance
    // (prepare_unbound_logic_context), or empty: the next bootstrap takes it.
    vesk::Context spare_context;
};

// Handles one message; the worker awaits it before taking the next.
using ServiceHandler = std::function<asio::awaitable<void>(LogicWorker&, ServiceMessage)>;

// The host's handling of a service message on the worker, one at a time.
// "Same instance" below means the worker's context is bound to the message's
// instance (same session id; a context that cannot name its instance, for
// instance after its session ended, counts as another instance's).
//  - CreateContext: the bootstrap (prepare_logic_context, bootstrap.h);
//  - RemoveContext: tears the current context down and logs "[Worker {}]
//    Removed OvApp context "; then, also without a context, lowers the
//    instance's logic-context count and signals completion;
//  - CreatePage: replies "JS context not available" without a context,
//    success for another instance, "page instance disposed" when the page
//    instance left the session; else loads a plugin page's plugin, asks the
//    page-definition hooks (newest first) for the definition path and calls
//    `__OV_CREATE_PAGE__`; replies success or the error text;
//  - TerminatePage: takes the page service out of the table, cancels its
//    pending setData (`_cancelPendingSetData`), fails its pending requests
//    with BRIDGE_CANCELED "Page terminated", drops the page's event-bus
//    listeners, retires or releases the service and logs "[Worker {}]
//    Removed page";
//  - AppServiceEvent (same instance): calls the registered app's handler of
//    that name with the arguments and awaits it, as a tracked task;
//  - BridgeMessage: awaited in place for a loaded page service;
//  - NativeCall, PageEvent: tracked tasks for a loaded page service; a page's
//    onUnload first aborts its lifetime signal;
//  - AppBusEvent (same instance): delivered to the context's event bus;
//  - EvalInLogic: replies Runtime "logic runtime is not ready for {}" without
//    a context, "logic runtime is bound to a different ovapp than {}" for
//    another instance's, else the JSON value the script completes with.
// Messages for a page whose service is not loaded are logged and dropped;
// without a context every kind but the three answered ones is dropped
// silently.
asio::awaitable<void> handle_service_message(LogicWorker& worker, ServiceMessage message);

// Page-definition hooks: asked with (instance, page path), they may answer the
// path under which the page's definition was registered (tab pages of an
// in-app browser share one definition). Registered for the process, never
// removed; asked newest first, the first answer wins. Any thread.
using PageDefinitionHook =
    std::function<std::optional<std::string>(const InstanceRef& instance, std::string_view page_path)>;
void register_page_definition_hook(PageDefinitionHook hook);
// The first answer of the hooks, or none.
std::optional<std::string> page_definition_path(const InstanceRef& instance, std::string_view page_path);

// "plugin/{name}[/{rest}]" -> (name, rest without leading "/"); none for any
// other path and for an empty name.
std::optional<std::pair<std::string, std::string>> parse_plugin_path(std::string_view path);

// A worker whose runtime reached its memory limit (vesk::kScriptMemoryLimit)
// and is still above it after a full collection ends its current context's
// logic: logged as an error ("[Worker {}] Logic ended: it reached the script
// memory limit of {} bytes", with the app id), torn down and released, so
// that its memory goes and the worker's later messages for the app get the
// answers of a worker without a context. Called before and after each message
// (the runtime itself ends every script while it is past the limit).
asio::awaitable<void> end_logic_past_memory_limit(LogicWorker& worker);

// Ends everything of the context's logic: cancels its timers, cancels and
// awaits its tracked tasks, clears its console identity, deactivates its
// runtime context (releasing its page services) and runs the pending promise
// jobs until none is left.
asio::awaitable<void> teardown_logic_context(vesk::Context context);

}  // namespace orvane::ovapp::appservice
