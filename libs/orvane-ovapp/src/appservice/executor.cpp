/*
 * Runs the pool of script workers and carries service messages to the worker each app is bound to.
 * Start-up launches a detached executor thread, which builds the pool, opens one queue per worker,
 * meets the caller at a rendezvous and then routes until the service channel closes. Each worker
 * serves its queue in a coroutine, one message at a time. Bridge messages may skip the router,
 * with a count of waiting messages guarding their order. Ending an app sends its worker a removal
 * and waits for the acknowledgement, after which the worker is released or quarantined.
 */
#include <orvane/ovapp/appservice/executor.h>

#include "orvane/base/thread_role.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>

#include <orvane/messaging/async_receive.h>
#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/common/async_runtime.h>

#include "appservice/process_state.h"
#include "executor_internal.h"
#include "worker_doorbell.h"
#include "worker_lanes.h"
#include "orvane/ovapp/common/first_of.h"
#include "common/log_line.h"
#include "common/spawn.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;

// Gives back, on every way out of the routing step, the count that send_service_message took. A
// null pointer means the message was never counted.
struct CountedUntilRouted {
    explicit CountedUntilRouted(std::shared_ptr<WorkerLanes> counted_on) : lanes(std::move(counted_on)) {}
    CountedUntilRouted(const CountedUntilRouted&) = delete;
    CountedUntilRouted& operator=(const CountedUntilRouted&) = delete;
    ~CountedUntilRouted() {
        if (lanes) lanes->handed_on();
    }
    std::shared_ptr<WorkerLanes> lanes;
};

// The sending end of one worker's queue, kept with the completion of its service task. Dropping
// the entry gives up this sender.
struct TaskEntry {
    WorkerQueueSender sender;
    std::shared_ptr<TaskCompletion> completion;
};

// Picks a worker for each message and puts the message in that worker's queue. Holds the task map
// by reference, so the map has to outlive the router; executor_main ensures this with an inner
// block.
class Router {
public:
    Router(std::shared_ptr<WorkerBindings> bindings, std::map<WorkerId, TaskEntry>& task_map)
        : bindings_(std::move(bindings)), task_map_(task_map) {}

    void route(ServiceMessage message) {
        // Handed on (or dropped) when this returns: a bridge message sent after it may then skip the router.
        const CountedUntilRouted counted{std::exchange(message.queued_on, nullptr)};
        // Copied, since the message is moved into the worker's queue before the failure log below
        // still needs the id.
        const std::string app_id = message.instance()->app_id();
        const ovapp::detail::LogTags fields{app_id};
        const bool logic = message.instance()->logic_enabled();
        WorkerId worker = 0;
        if (const auto* remove = std::get_if<RemoveContext>(&message.body)) {
            // A removal names its worker itself, so it reaches the worker chosen when termination
            // was requested without consulting the bindings.
            worker = remove->worker;
        } else if (auto binding = bindings_->lookup(app_id)) {
            worker = binding->worker;
        } else {
            // An app without logic has no worker to expect, so its message is dropped without a
            // log line. For an app with logic, a missing binding is normal only for late fan-out
            // or teardown messages; anything else is logged as an error.
            if (!logic) return;
            if (message.is_fan_out_or_teardown()) {
                ovapp::detail::log_service_event(Level::Debug, fields,
                         "Dropping a fan-out or teardown message for a torn-down OvApp instance (appid: {})", app_id);
            } else {
                ovapp::detail::log_service_event(Level::Error, fields,
                         "No worker mapping for OvApp instance (appid: {}) while dispatching message", app_id);
            }
            return;
        }
        auto entry = task_map_.find(worker);
        if (entry == task_map_.end()) {
            ovapp::detail::log_service_event(Level::Error, fields, "Worker {} not found in task map for appid {}", worker, app_id);
            return;
        }
        if (auto sent = entry->second.sender.send(box_value(std::move(message))); !sent) {
            ovapp::detail::log_service_event(Level::Error, fields, "Failed to send service message to worker {} for appid {}: {}", worker,
                     app_id, messaging::to_string(sent.error().error));
        }
    }

private:
    std::shared_ptr<WorkerBindings> bindings_;
    std::map<WorkerId, TaskEntry>& task_map_;
};

// Blocks for the next message and routes it, until the channel reports that it is closed.
void run_routing_loop(SharedServiceReceiver& channel, Router& router) {
    for (;;) {
        messaging::RecvResult<ServiceMessage> next = std::unexpected(messaging::RecvError::Closed);
        {
            // The lock covers the receive only; routing may wait on a full worker queue and does
            // so without it.
            std::lock_guard lock(channel.mutex);
            next = channel.receiver.receive();
        }
        if (!next) {
            ovapp::detail::log_service_message(Level::Error, {}, "Service message channel closed");
            return;
        }
        router.route(std::move(*next));
    }
}

// Goes through the executor's whole life: build the pool, open the queues, publish the workers,
// route, then shut down in the reverse direction. Returns only after the workers are joined, or
// early when the pool cannot be built.
void executor_main(std::shared_ptr<SharedServiceReceiver> receiver, std::shared_ptr<WorkerBindings> worker_bindings,
                   std::shared_ptr<AvailableWorkers> available_workers,
                   std::shared_ptr<StartupRendezvous> rendezvous, ExecutorHooks& hooks) {
    ovapp::detail::log_service_event(Level::Info, {}, "Starting OvApp async executor with {} workers", hooks.settings.worker_count);
    auto built = ScriptWorkerPool::build(hooks.settings);
    if (!built) {
        const std::string reason = fmt::format("Failed to build shared Vesk worker pool: {}", built.error());
        ovapp::detail::log_service_message(Level::Error, {}, reason);
        // The manager is blocked at the rendezvous, so the failure has to be delivered there to
        // wake it with the reason.
        rendezvous->fail(reason);
        return;
    }
    std::unique_ptr<ScriptWorkerPool> pool = std::move(*built);
    if (hooks.before_spawn) hooks.before_spawn(*pool);

    // One handler object is shared by all the workers, so it is held as const and may be called
    // from several of them.
    auto handler = std::make_shared<const ServiceHandler>(std::move(hooks.handler));
    std::map<WorkerId, TaskEntry> task_map;
    for (const auto& worker : pool->workers()) {
        const WorkerId id = worker->id();
        auto opened = pool->open_worker_channel(
            *worker, [id, handler](vesk::Runtime& runtime, WorkerQueueReceiver& queue) {
                return worker_service_task(id, handler, runtime, queue);
            });
        if (!opened) {
            ovapp::detail::log_service_event(Level::Error, {}, "Failed to spawn JS worker {}: {}", id, opened.error());
            // A worker whose queue cannot be opened is left out and the others carry on. With four
            // workers and one failure, three ids are published and pool_size is 3.
            continue;
        }
        task_map.emplace(id, TaskEntry{std::move(opened->sender), std::move(opened->completion)});
    }
    if (hooks.after_spawn) hooks.after_spawn(*pool);

    {
        std::vector<WorkerId> ids;
        for (const auto& [id, entry] : task_map) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        std::lock_guard lock(available_workers->mutex);
        available_workers->ids.assign(ids.begin(), ids.end());
        available_workers->pool_size = ids.size();
        // Held across the rendezvous: the manager gives out workers only after.
        rendezvous->executor_arrive_and_wait();
    }

    const auto lanes = worker_bindings->lanes;
    if (lanes) {
        std::lock_guard lock(lanes->mutex);
        // Opens the direct path for bridge messages. Until a worker's queue is listed here,
        // send_service_message finds none and falls back to the router.
        for (const auto& [id, entry] : task_map) lanes->queues.emplace(id, entry.sender);
    }
    {
        Router router(worker_bindings, task_map);
        run_routing_loop(*receiver, router);
    }

    if (lanes) {
        std::lock_guard lock(lanes->mutex);
        // These are further senders to the same queues. They must go as well as the task map, or
        // the queues would stay open and the service tasks would keep waiting.
        lanes->queues.clear();
    }
    task_map.clear();  // every service task ends after its queued messages
    worker_bindings.reset();
    receiver.reset();
    pool->shutdown_and_wait();
    ovapp::detail::log_service_message(Level::Info, {}, "OvApp async executor shutdown complete");
    pool.reset();  // stops and joins the workers
    available_workers.reset();
    rendezvous.reset();
}

// Shared by all runtimes in the process, so an old wait can tell its own termination from a newer
// one for the same app id.
std::atomic<std::uint64_t> g_next_termination_request{1};

// What still runs once the apps' end has begun: the removals free contexts.
bool removes_logic(const ServiceMessage& message) {
    return std::holds_alternative<RemoveContext>(message.body) || std::holds_alternative<TerminatePage>(message.body);
}

// A finished coroutine for messages that are filtered out, since the worker awaits whatever the
// handler returns.
asio::awaitable<void> skipped_message() { co_return; }

// Removes the app's binding when it still holds this termination; whether it did.
bool drop_binding_of(WorkerBindings& bindings, const std::string& app_id, std::uint64_t request) {
    // The caller must hold the bindings mutex. If the app is now bound under request 8, a wait
    // that started with request 7 leaves that binding alone and gets false.
    auto found = bindings.map.find(app_id);
    if (found == bindings.map.end() || found->second.termination_request != request) return false;
    bindings.map.erase(found);
    return true;
}

// A quarantined worker never serves another app; say what the pool has left.
void log_usable_workers(const ovapp::detail::LogTags& fields, std::size_t usable) {
    ovapp::detail::log_service_event(Level::Error, fields, "{} script workers remain usable", usable);
}

// Everything the detached wait needs, by value or shared ownership, because the requester may be
// gone before the acknowledgement comes.
struct TerminationWait {
    std::string app_id;
    WorkerId worker = 0;
    std::uint64_t request = 0;
    std::chrono::milliseconds timeout{};
    std::shared_ptr<WorkerBindings> bindings;
    std::shared_ptr<AvailableWorkers> available;
    std::shared_ptr<WorkerTermination> outcome;
};

// Settles one termination in one of three ways. An acknowledgement in time frees the worker, a
// closed channel quarantines it for good, and a timeout quarantines it until a late
// acknowledgement arrives. The outcome is published on each path, so nobody waiting on it is left
// hanging.
asio::awaitable<void> await_worker_termination(TerminationWait wait,
                                               messaging::OneshotReceiver<RemovalDone> ack) {
    const ovapp::detail::LogTags fields{wait.app_id};
    std::optional<messaging::RecvResult<RemovalDone>> acknowledged;
    auto receiving = result_into(messaging::async_receive(ack, asio::use_awaitable), acknowledged);

    if (co_await finishes_within(std::move(receiving), wait.timeout)) {
        // Finishing in time is not yet success: the result holds either the acknowledgement or the
        // error of a closed channel.
        if (*acknowledged) {
            ovapp::detail::log_service_message(Level::Info, fields, "Terminate ACK received");
            // Held until the worker is released, so nobody holding this mutex can see the binding
            // gone while the worker is still taken.
            std::lock_guard lock(wait.bindings->mutex);
            if (!drop_binding_of(*wait.bindings, wait.app_id, wait.request)) {
                wait.outcome->publish(std::unexpected(OvAppError::runtime("Worker termination was superseded")));
                co_return;
            }
            release_worker(*wait.available, wait.worker);
            ovapp::detail::log_service_event(Level::Info, fields, "Released dedicated worker {} from app {}",
                                             wait.worker, wait.app_id);
            wait.outcome->publish({});
            co_return;
        }
        bool held = false;
        {
            std::lock_guard lock(wait.bindings->mutex);
            held = drop_binding_of(*wait.bindings, wait.app_id, wait.request);
        }
        // Only the wait that removed the binding may quarantine the worker; otherwise the binding
        // belongs to someone else by now.
        if (held) {
            ovapp::detail::log_service_event(Level::Error, fields, "Terminate ACK channel closed; quarantining worker {}",
                                             wait.worker);
            log_usable_workers(fields, quarantine_worker(*wait.available, wait.worker));
        }
        wait.outcome->publish(std::unexpected(OvAppError::runtime("Worker termination ACK channel closed")));
        co_return;
    }

    bool held = false;
    {
        std::lock_guard lock(wait.bindings->mutex);
        held = drop_binding_of(*wait.bindings, wait.app_id, wait.request);
    }
    // Published before the wait for a late answer, so the requester learns of the timeout at once.
    wait.outcome->publish(std::unexpected(OvAppError::runtime("Worker termination ACK timed out")));
    if (!held) co_return;
    ovapp::detail::log_service_event(Level::Error, fields, "Terminate ACK timeout; quarantining worker {}", wait.worker);
    log_usable_workers(fields, quarantine_worker(*wait.available, wait.worker));
    // The receiver outlives the timed-out attempt and is awaited again, this time without a limit.
    // Only a real acknowledgement lifts the quarantine; a closed channel leaves the worker out of
    // use.
    auto late = co_await messaging::async_receive(ack, asio::use_awaitable);
    if (late) {
        release_quarantined_worker(*wait.available, wait.worker);
        ovapp::detail::log_service_event(Level::Info, fields, "Released quarantined worker {} after late ACK for app {}",
                                         wait.worker, wait.app_id);
    } else {
        ovapp::detail::log_service_event(Level::Error, fields, "Quarantined worker {} never acknowledged termination",
                                         wait.worker);
    }
}

}  // namespace

// Asks the app's worker to remove its context and returns an outcome that can be waited on.
// Repeated calls are harmless: an unbound app gives a completed outcome, and a pending termination
// gives the one already shared.
std::expected<std::shared_ptr<WorkerTermination>, OvAppError> request_worker_termination(const ScriptRuntime& pool,
                                                                                         const InstanceRef& instance) {
    const std::string& app_id = instance->app_id();
    const ovapp::detail::LogTags fields{app_id};
    auto& bindings = *pool.registry.worker_bindings;
    // Held from the lookup until the request is recorded. The detached wait takes the same mutex,
    // so it cannot look for its request number before that number is stored.
    std::lock_guard lock(bindings.mutex);
    auto found = bindings.map.find(app_id);
    if (found == bindings.map.end()) {
        ovapp::detail::log_service_event(Level::Info, fields, "No active worker mapping for app {}; skipping terminate",
                                         app_id);
        return WorkerTermination::completed();
    }
    if (found->second.termination) {
        ovapp::detail::log_service_event(Level::Info, fields, "Worker termination already pending for app {}", app_id);
        return found->second.termination;
    }
    const WorkerId worker = found->second.worker;
    const std::uint64_t request = g_next_termination_request.fetch_add(1);
    auto [ack_sender, ack_receiver] = messaging::oneshot<RemovalDone>();
    // Sent before anything is recorded in the binding, so a failed send leaves no pending
    // termination behind and a later call can try again.
    if (auto sent = instance->send_to_logic(ServiceMessage(RemoveContext{instance, worker, std::move(ack_sender)}));
        !sent) {
        return std::unexpected(OvAppError::channel_error(std::string(messaging::to_string(sent.error().error))));
    }
    auto outcome = std::make_shared<WorkerTermination>();
    found->second.termination = outcome;
    found->second.termination_request = request;
    TerminationWait wait{app_id, worker, request, pool.terminate_ack_timeout, pool.registry.worker_bindings,
                         pool.registry.available_workers, outcome};
    ovapp::detail::spawn_detached(ovapp::shared_runtime(),
                                  await_worker_termination(std::move(wait), std::move(ack_receiver)));
    return outcome;
}

// The service loop of one worker. The handler is awaited before the next message is taken, so
// messages of one worker never overlap, and the loop ends when its queue is closed.
asio::awaitable<void> worker_service_task(WorkerId id, std::shared_ptr<const ServiceHandler> handler,
                                          vesk::Runtime& runtime, WorkerQueueReceiver& receiver) {
    // State that lasts across messages, including the live logic context and the spare one
    // prepared while idle.
    LogicWorker worker{id, &runtime, {}, {}};
    auto bell = WorkerDoorbell::open(runtime.io());
    for (;;) {
        // An idle worker collects the garbage a released context left and
        // prepares the next bootstrap's context ahead.
        if (receiver.idle()) {
            runtime.collect_garbage_when_grown();
            refill_spare_logic_context(worker);
        }
        messaging::RecvResult<WorkerItem> item = std::unexpected(messaging::RecvError::Closed);
        if (bell) {
            // The doorbell is used when it could be opened on the runtime's io; otherwise the
            // plain asynchronous receive does the same job.
            item = co_await bell->receive(receiver);
        } else {
            item = co_await messaging::async_receive(receiver, asio::use_awaitable);
        }
        if (!item) break;
        auto* message = unbox_value<ServiceMessage>(*item);
        // Items that do not hold a service message are passed over.
        if (!message) continue;
        // Logic that reached the memory limit since the last message (in a
        // timer or an evaluation) ends before it is asked anything more.
        co_await end_logic_past_memory_limit(worker);
        std::string failure;
        try {
            // An exception costs only this message: it is caught and logged below, and the worker
            // goes on to the next one.
            co_await (*handler)(worker, std::move(*message));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        if (!failure.empty()) ovapp::detail::log_service_event(Level::Error, {}, "[Worker {}] Service message failed: {}", id, failure);
        // Checked again because the handler itself may have pushed the logic past the limit.
        co_await end_logic_past_memory_limit(worker);
    }
    // Contexts are given up while the runtime is still there. The spare goes first, and the live
    // context is torn down before its handle is released.
    worker.spare_context.release();
    if (worker.logic_context) {
        co_await teardown_logic_context(worker.logic_context);
        worker.logic_context.release();
    }
}

// The executor thread's entry point. Wraps executor_main so that, whichever way it ends, the
// manager is released from the rendezvous and on_finished is called.
void run_executor(std::shared_ptr<SharedServiceReceiver> receiver, std::shared_ptr<WorkerBindings> worker_bindings,
                  std::shared_ptr<AvailableWorkers> available_workers, std::shared_ptr<StartupRendezvous> rendezvous,
                  ExecutorHooks hooks) {
    base::mark_async_runtime_thread();
    // Taken out first so that it can run last, after executor_main has joined its workers. The
    // extra rendezvous pointer is needed because the original is moved away.
    auto on_finished = std::move(hooks.on_finished);
    auto meeting = rendezvous;
    try {
        executor_main(std::move(receiver), std::move(worker_bindings), std::move(available_workers),
                      std::move(rendezvous), hooks);
    } catch (const std::exception& e) {
        ovapp::detail::log_service_event(Level::Error, {}, "OvApp async executor failed: {}", e.what());
        meeting->fail(fmt::format("OvApp async executor failed: {}", e.what()));
    }
    // A no-op when the executor arrived; releases the manager on any other way out.
    meeting->fail("OvApp async executor ended before start-up finished");
    meeting.reset();
    if (on_finished) on_finished();
}

// Runs an executor on the calling thread until its channel closes, with the worker count set and
// the other hooks left at their defaults.
void run_ovapp_executor(std::shared_ptr<SharedServiceReceiver> receiver,
                        std::shared_ptr<WorkerBindings> worker_bindings,
                        std::shared_ptr<AvailableWorkers> available_workers,
                        std::shared_ptr<StartupRendezvous> rendezvous, std::size_t worker_count) {
    ExecutorHooks hooks;
    hooks.settings.worker_count = worker_count;
    run_executor(std::move(receiver), std::move(worker_bindings), std::move(available_workers), std::move(rendezvous),
                 std::move(hooks));
}

// Starts the executor on its own thread and blocks until its workers are ready or start-up has
// failed. The given hooks are wrapped, not replaced: the finish hook also lowers the running
// count, and the handler also filters messages during the apps' end.
std::expected<ScriptRuntime, OvAppError> start_script_runtime_with(ExecutorHooks hooks) {
    auto [sender, receiver] = service_channel();
    auto shared_receiver = std::make_shared<SharedServiceReceiver>(std::move(receiver));
    auto registry = WorkerRegistry::create();
    auto rendezvous = std::make_shared<StartupRendezvous>();
    const std::size_t worker_count = hooks.settings.worker_count;
    // Counted from here to the executor's last step, once its workers are joined.
    auto running = ovapp::detail::AppServiceStateRef()->running_executors;
    {
        std::lock_guard lock(running->mutex);
        ++running->count;
    }
    const auto ended = [running] {
        {
            std::lock_guard lock(running->mutex);
            --running->count;
        }
        // Notified after the lock is let go, so a woken waiter can take the mutex straight away.
        running->ended.notify_all();
    };
    hooks.on_finished = [then = std::move(hooks.on_finished), ended] {
        if (then) then();
        ended();
    };
    hooks.handler = [handle = std::move(hooks.handler), running](LogicWorker& worker,
                                                                 ServiceMessage message) -> asio::awaitable<void> {
        // Checked when the message is handled, not when it is sent, so messages already queued
        // when the end begins are skipped too. Removals still pass, as they free the contexts.
        if (running->ending.load() != 0 && !removes_logic(message)) return skipped_message();
        return handle(worker, std::move(message));
    };
    try {
        std::jthread executor(run_executor, std::move(shared_receiver), registry.worker_bindings,
                             registry.available_workers, rendezvous, std::move(hooks));
        // Without this, the jthread's destructor would join and block here for the executor's
        // whole life. The running count is what tells others when it has ended.
        executor.detach();
    } catch (const std::system_error& e) {
        // The thread never started, so its finish hook will not run and the count is lowered here.
        // A failure at the rendezvous below needs no such step, because there the thread runs the
        // hook itself.
        ended();
        return std::unexpected(OvAppError::runtime(fmt::format("failed to start the OvApp executor: {}", e.what())));
    }
    if (auto met = rendezvous->manager_arrive_and_wait(); !met) {
        return std::unexpected(std::move(met.error()));
    }
    ovapp::detail::log_service_event(Level::Info, {}, "OvApps manager initialized with {} workers", worker_count);
    return ScriptRuntime{std::move(sender), std::move(registry)};
}

std::expected<ScriptRuntime, OvAppError> start_script_runtime(std::size_t worker_count) {
    ExecutorHooks hooks;
    hooks.settings.worker_count = worker_count;
    return start_script_runtime_with(std::move(hooks));
}

// Sends a bridge message straight to its worker when order allows, and everything else through the
// router. Never waits for room in a queue: a message that cannot be taken comes back in the error.
std::expected<void, messaging::SendFailure<ServiceMessage>> send_service_message(const ScriptRuntime& runtime,
                                                                                ServiceMessage message) {
    const auto& bindings = runtime.registry.worker_bindings;
    auto sender = runtime.sender;
    const auto lanes = bindings ? bindings->lanes : nullptr;
    if (!lanes) return sender.try_send(std::move(message));
    // The router's thread adds a wake-up to every page request; a bridge
    // message of a bound app goes straight to its worker when nothing waits
    // for the router (the binding is read first: its lock comes before the lanes').
    if (std::holds_alternative<BridgeMessage>(message.body)) {
        if (const auto worker = bindings->worker_of(message.instance()->app_id())) {
            std::lock_guard lock(lanes->mutex);
            const auto queue = lanes->queues.find(*worker);
            // Direct sending must not overtake. If a message is still counted as waiting for the
            // router, a bridge message sent now queues behind it; once the count is back to 0 it
            // may go direct. The count covers all apps, not just this one.
            if (lanes->waiting == 0 && queue != lanes->queues.end()) {
                auto sent = queue->second.try_send(box_value(std::move(message)));
                if (sent) return {};
                // A full queue: the router waits for room, as it does for everything else.
                message = std::move(*unbox_value<ServiceMessage>(sent.error().value));
            }
        }
    }
    // Counted before sending, because the router may pick the message up and lower the count
    // before try_send even returns.
    lanes->counted();
    message.queued_on = lanes;
    auto sent = sender.try_send(std::move(message));
    if (!sent) {
        // The router will never see this message, so its count is taken back here. Clearing
        // queued_on keeps the returned message from being given back a second time.
        lanes->handed_on();
        sent.error().value.queued_on.reset();
    }
    return sent;
}

// Evaluates a script in the app's logic and waits for the reply, without a time limit. A request
// that cannot be sent, or that is dropped unanswered, becomes a channel error instead of an
// endless wait.
asio::awaitable<EvalReply> eval_in_logic(InstanceRef instance, std::string script, bool flag,
                                         std::shared_ptr<const std::atomic<bool>> cancel) {
    auto [reply_sender, reply_receiver] = messaging::oneshot<EvalReply>();
    EvalInLogic request{instance, std::move(script), flag, std::move(reply_sender), std::move(cancel)};
    if (auto sent = instance->send_to_logic(ServiceMessage(std::move(request))); !sent) {
        co_return std::unexpected(OvAppError::channel_error(std::string(messaging::to_string(sent.error().error))));
    }
    auto reply = co_await messaging::async_receive(reply_receiver, asio::use_awaitable);
    if (!reply) co_return std::unexpected(OvAppError::channel_error("channel closed"));
    co_return std::move(*reply);
}

// An empty result means the limit passed. A failed evaluation or a closed channel that shows up in
// time is still a reply, with the error inside it.
asio::awaitable<std::optional<EvalReply>> eval_in_logic_within(InstanceRef instance, std::string script,
                                                               std::chrono::steady_clock::duration limit) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<EvalReply> out;
    const bool finished =
        co_await finishes_within(result_into(eval_in_logic(std::move(instance), std::move(script), false, cancel), out),
                                 limit);
    if (!finished || !out) {
        // Giving up the wait does not take the request back from the queue; this flag, shared with
        // the request, is how the other side can learn that nobody wants the answer.
        cancel->store(true);
        co_return std::nullopt;
    }
    co_return out;
}

}  // namespace orvane::ovapp::appservice
