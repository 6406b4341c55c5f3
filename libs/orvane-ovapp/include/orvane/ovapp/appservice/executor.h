#pragma once
// The OvApp executor: the thread that owns the script worker pool and routes
// every ServiceMessage to the worker holding the logic of its instance.
//
// Start-up: start_script_runtime creates the ServiceChannel, the
// WorkerRegistry and the rendezvous, spawns the executor thread (detached,
// default stack) and waits until the executor has published its workers in
// `available_workers` (ids ascending). It fails, instead of waiting forever,
// when the executor cannot build its pool.
//
// Routing, in arrival order: RemoveContext goes to the worker it names; every
// other kind to the worker bound to the instance's app id in
// `worker_bindings`. A bridge message sent with send_service_message may go
// straight onto its worker's queue instead (see there). A message without a worker is dropped: silently for an
// instance without logic, with a debug line for the fan-out and teardown
// kinds, else with an error line (a waiting reply channel then closes). Each
// worker's queue holds 512 messages; a full queue holds up all routing.
//
// Shutdown: when every sender of the ServiceChannel is gone the executor logs
// "Service message channel closed", lets every worker finish the messages
// already queued, tears their contexts down, logs "OvApp async executor
// shutdown complete" and joins the worker threads.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/limits.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <orvane/ovapp/appservice/startup_rendezvous.h>
#include <orvane/ovapp/appservice/worker_registry.h>
#include <orvane/ovapp/common/error.h>

namespace orvane::ovapp::appservice {

// The receiving end of the ServiceChannel, shared behind a lock; only the
// executor receives from it.
struct SharedServiceReceiver {
    explicit SharedServiceReceiver(ServiceReceiver r) : receiver(std::move(r)) {}
    std::mutex mutex;
    ServiceReceiver receiver;
};

// The executor thread's body. Builds the pool of `worker_count` workers,
// starts a service task on each, publishes the started ones in
// `available_workers`, meets the manager at `rendezvous` (holding the queue's
// lock until both arrived), routes until the channel closes, then shuts down.
// When the pool cannot be built it logs "Failed to build shared Vesk worker
// pool: {}" and releases the manager from the rendezvous with that text.
void run_ovapp_executor(std::shared_ptr<SharedServiceReceiver> receiver,
                        std::shared_ptr<WorkerBindings> worker_bindings,
                        std::shared_ptr<AvailableWorkers> available_workers,
                        std::shared_ptr<StartupRendezvous> rendezvous, std::size_t worker_count);

// How long a worker has to acknowledge the removal of an app's logic before
// it is quarantined.
inline constexpr std::chrono::milliseconds kTerminateAckTimeout{3000};

// What the manager keeps of the script runtime: its sending end of the
// ServiceChannel (to copy for each instance), the registry and the time a
// worker has to acknowledge a removal.
struct ScriptRuntime {
    ServiceSender sender;
    WorkerRegistry registry;
    std::chrono::milliseconds terminate_ack_timeout = kTerminateAckTimeout;
};

// Asks the worker bound to the instance's app to remove its logic, and gives
// the termination's shared outcome:
//  - no binding: logs "No active worker mapping for app {}; skipping
//    terminate" and gives an outcome that is already a success;
//  - a termination already pending: logs "Worker termination already pending
//    for app {}" and gives that one;
//  - otherwise sends RemoveContext naming the bound worker with an
//    acknowledgement (ChannelError "sending on a closed channel" when the
//    executor is gone; nothing changes then), marks the binding as
//    terminating and waits for the acknowledgement on the shared runtime:
//      acknowledged: "Terminate ACK received"; when the binding still holds
//        this termination it is removed, the worker goes back at the end of
//        the free workers ("Released dedicated worker {} from app {}") and
//        the outcome is success; else Runtime "Worker termination was
//        superseded" (the app took its worker back meanwhile);
//      acknowledgement dropped: the binding is removed, the worker is kept
//        out of use for good ("Terminate ACK channel closed; quarantining
//        worker {}"), Runtime "Worker termination ACK channel closed";
//      no acknowledgement within `terminate_ack_timeout`: the binding is
//        removed, Runtime "Worker termination ACK timed out", the worker is
//        quarantined ("Terminate ACK timeout; quarantining worker {}") until
//        a late acknowledgement frees it ("Released quarantined worker {}
//        after late ACK for app {}").
// Any thread.
std::expected<std::shared_ptr<WorkerTermination>, OvAppError> request_worker_termination(const ScriptRuntime& pool,
                                                                                         const InstanceRef& instance);

// Sends `message` to the logic of its instance through `runtime`'s channel
// and router; a BridgeMessage of an app bound to a worker goes straight onto
// that worker's queue when no message sent this way still waits for the
// router and the queue has room. A worker thus gets the messages sent this
// way in the order they were sent. Fails as the channel's send does. Any
// thread.
std::expected<void, messaging::SendFailure<ServiceMessage>> send_service_message(const ScriptRuntime& runtime,
                                                                                ServiceMessage message);

// Starts the executor thread and waits for its workers. Logs "OvApps manager
// initialized with {} workers". Fails with Runtime and the executor's reason
// when its pool could not be built. Any thread but a script worker.
std::expected<ScriptRuntime, OvAppError> start_script_runtime(std::size_t worker_count = kWorkerCount);

// Evaluates `script` in the instance's logic and gives the value it replied.
// Sends EvalInLogic on the instance's sender: ChannelError "sending on a
// closed channel" when the executor is gone; ChannelError "channel closed"
// when the message was dropped unanswered; else the handler's reply. No time
// limit of its own. Awaitable on any Asio executor, any thread.
// `cancel`, when given, travels with the request (EvalInLogic::cancel).
asio::awaitable<EvalReply> eval_in_logic(InstanceRef instance, std::string script, bool flag,
                                         std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

// eval_in_logic bounded by `limit`; none when the limit passed first. The
// evaluation is then cancelled, not only abandoned: its script ends at the
// engine's next interrupt check (a synchronous endless loop included), its
// late answer is dropped, and the worker goes on with its next message.
asio::awaitable<std::optional<EvalReply>> eval_in_logic_within(InstanceRef instance, std::string script,
                                                               std::chrono::steady_clock::duration limit);

}  // namespace orvane::ovapp::appservice
