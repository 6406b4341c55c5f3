#pragma once
// WorkerRegistry: which script workers are free and which app holds which.
//
//   available_workers  free worker ids; the front is the next one given out.
//                      The executor fills it once at start-up in ascending
//                      order; a worker released after its logic was torn down
//                      goes back at the end.
//   worker_bindings    app id -> the worker that app's instance holds.
//
// The manager creates both; the executor reads them; worker termination
// changes them. Each has its own lock; only ensure_app_worker holds both, the
// bindings lock first (the executor never nests them, so no cycle). Any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include <orvane/messaging/channel.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <orvane/ovapp/common/error.h>

namespace orvane::ovapp::appservice {

// The free workers. Lock `mutex` to read or change `ids`.
struct AvailableWorkers {
    std::mutex mutex;
    std::deque<WorkerId> ids;
    std::size_t pool_size = 0;         // workers the executor started
    std::vector<WorkerId> quarantined;  // kept out of use after a missing acknowledgement

    // A copy of the queue, front first.
    std::vector<WorkerId> snapshot();
};

// The outcome of one worker termination: pending, then success or an error,
// published once and seen by every waiter (also those that come later).
class WorkerTermination {
public:
    using Outcome = std::expected<void, OvAppError>;

    // A termination that has already succeeded.
    static std::shared_ptr<WorkerTermination> completed();

    // The outcome once published, else none.
    std::optional<Outcome> outcome() const;
    // Publishes the outcome; later publications are ignored.
    void publish(Outcome outcome);
    // Blocks until the outcome is published or `limit` passes; the outcome,
    // or none on time-out. Not on a runtime thread.
    std::optional<Outcome> wait_for(std::chrono::steady_clock::duration limit) const;
    // Completes with the outcome; cancellable.
    asio::awaitable<Outcome> wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable published_;
    std::optional<Outcome> outcome_;
    mutable std::vector<messaging::OneshotSender<Outcome>> waiters_;
};

// An app's hold on a worker. The script runtime sets the suspension marker
// when it suspends the app's context on that worker; an active binding has
// none. While the app's logic is being removed, `termination` is its pending
// termination (request number `termination_request`). The router routes to
// the worker whatever the marker.
struct WorkerBinding {
    WorkerId worker = 0;
    std::shared_ptr<const void> suspension;
    std::shared_ptr<WorkerTermination> termination;
    std::uint64_t termination_request = 0;
};

// App id -> binding. Lock `mutex` to read or change `map`.
struct WorkerBindings {
    std::mutex mutex;
    std::unordered_map<std::string, WorkerBinding> map;
    // The workers' own queues, for bridge messages that need not wait for
    // the router (send_service_message); none when the registry was made
    // without them. Their lock is taken after this one, never before.
    std::shared_ptr<WorkerLanes> lanes;

    // The binding of `app_id`, looked up under the lock.
    std::optional<WorkerBinding> lookup(const std::string& app_id);
    // Only the worker of that binding.
    std::optional<WorkerId> worker_of(const std::string& app_id);
    // Removes the binding of `app_id`; true when there was one.
    bool remove(const std::string& app_id);
};

struct WorkerRegistry {
    std::shared_ptr<AvailableWorkers> available_workers;
    std::shared_ptr<WorkerBindings> worker_bindings;

    // An empty registry: no free worker (room kept for kWorkerCount), no binding.
    static WorkerRegistry create();
};

// ---- the runner's device change ---------------------------------------------

// The held runner device-change gate: no worker is bound while it is held.
using DeviceChangeGate = std::unique_lock<std::mutex>;

// Takes the process-wide device-change lock; while a device change is in
// progress gives it back and fails with Runtime "Runner device change is in
// progress".
std::expected<DeviceChangeGate, OvAppError> runner_device_change_gate();

// The runner's device switch marks its start and end with these (each under
// the device-change lock).
void begin_runner_device_change();
void clear_runner_device_change();
// Whether a device change has marked its start and not yet its end.
bool runner_device_change_in_progress();

// ---- binding an app's logic to a worker -------------------------------------

// Makes sure the instance's logic runs on a worker, in this order:
//  - logic disabled in the manifest: logs "Logic disabled in ovapp.json;
//    skipping worker startup" and succeeds;
//  - the device-change gate is taken (its error returned) and held to the end;
//  - an existing binding is reused (reuse_app_worker);
//  - else the front free worker is taken (ResourceExhausted "No available
//    workers for new mini-app" when none is free), a binding made meanwhile
//    is reused instead (the index goes back to the front), and otherwise the
//    instance's worker starts are raised, a CreateContext is sent and the
//    binding app id -> {index} inserted, with "Assigned dedicated worker
//    {index} to app {app id}". A refused send takes the start back, puts the
//    index back at the front and gives ChannelError with the channel's text.
// Lock order: the device-change gate, the bindings lock, the free-worker lock.
// The bindings lock is held while the start is queued, so the router sees the
// binding no later than the message. Any thread but a script worker.
std::expected<void, OvAppError> ensure_app_worker(const WorkerRegistry& registry, const InstanceRef& instance);

// With the bindings lock held (`bindings` is its map): Runtime "Cannot start a
// terminated OvApp session" when the instance's session was terminated; false
// without a binding; true for an active binding ("Reusing existing worker for
// app {app id}"); for a suspended one, or one whose logic is being removed,
// raises the worker starts and sends a CreateContext (queued behind the
// removal on the same worker): sent, the binding becomes active again
// ("Reactivating worker for app {app id}"; a pending termination then ends as
// superseded and keeps the worker) and true; refused, the start is taken back
// and the ChannelError returned.
std::expected<bool, OvAppError> reuse_app_worker(const InstanceRef& instance,
                                                 std::unordered_map<std::string, WorkerBinding>& bindings);

// Puts a worker whose logic context was torn down back at the end of the queue.
void release_worker(AvailableWorkers& available, WorkerId worker);
// Marks `worker` quarantined; how many workers of the pool stay usable.
std::size_t quarantine_worker(AvailableWorkers& available, WorkerId worker);
// A quarantined worker acknowledged late: usable again and free.
void release_quarantined_worker(AvailableWorkers& available, WorkerId worker);

}  // namespace orvane::ovapp::appservice
