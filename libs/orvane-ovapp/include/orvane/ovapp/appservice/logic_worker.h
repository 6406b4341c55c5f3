#pragma once
// One script worker's side of the host: its current logic context and the
// handling of the service messages routed to it.
//
// Threads: everything here runs on the worker's thread, inside its event
// loop; one message is handled at a time.
#include <functional>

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
};

// Handles one message; the worker awaits it before taking the next.
using ServiceHandler = std::function<asio::awaitable<void>(LogicWorker&, ServiceMessage)>;

// The host's handling of a service message on the worker:
//  - CreateContext: prepares a logic context for the instance (bootstrap.h)
//    and makes it the worker's current context, releasing the one before;
//  - RemoveContext: tears the current context down, logs "[Worker {}] Removed
//    OvApp context ", then signals completion (also without a context);
//  - CreatePage: without a context replies "JS context not available"; for a
//    context of another instance replies success; else creates the page
//    through `__OV_CREATE_PAGE__` and replies success or the error text;
//  - EvalInLogic: replies Runtime "logic runtime is not ready for {}" without
//    a context, "logic runtime is bound to a different ovapp than {}" for
//    another instance's, else the JSON value the script completes with;
//  - AppBusEvent: delivers the event to the context's event bus;
//  - the other kinds are dropped.
asio::awaitable<void> handle_service_message(LogicWorker& worker, ServiceMessage message);

// Ends everything of the context's logic: cancels its timers, cancels and
// awaits its tracked tasks, clears its console identity, deactivates its
// runtime context (releasing its page services) and runs the pending promise
// jobs until none is left.
asio::awaitable<void> teardown_logic_context(vesk::Context context);

}  // namespace orvane::ovapp::appservice
