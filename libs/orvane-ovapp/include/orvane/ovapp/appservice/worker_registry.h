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
// changes them. Each has its own lock; no caller holds both at once except
// assign_logic_worker, which takes the bindings lock inside the queue lock
// (the executor never nests them, so no cycle). Any thread.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <orvane/ovapp/appservice/service_message.h>
#include <orvane/ovapp/error.h>

namespace orvane::ovapp::appservice {

// The free workers. Lock `mutex` to read or change `ids`.
struct AvailableWorkers {
    std::mutex mutex;
    std::deque<WorkerId> ids;

    // A copy of the queue, front first.
    std::vector<WorkerId> snapshot();
};

// An app's hold on a worker. The state belongs to worker termination; the
// router routes to the worker whatever the state.
struct WorkerBinding {
    enum class State : std::uint8_t { Active, Terminating };
    WorkerId worker = 0;
    State state = State::Active;
};

// App id -> binding. Lock `mutex` to read or change `map`.
struct WorkerBindings {
    std::mutex mutex;
    std::unordered_map<std::string, WorkerBinding> map;

    // The binding of `app_id`, looked up under the lock.
    std::optional<WorkerBinding> lookup(const std::string& app_id);
    // Removes the binding of `app_id`; true when there was one.
    bool remove(const std::string& app_id);
};

struct WorkerRegistry {
    std::shared_ptr<AvailableWorkers> available_workers;
    std::shared_ptr<WorkerBindings> worker_bindings;

    // An empty registry: no free worker (room kept for kWorkerCount), no binding.
    static WorkerRegistry create();
};

// Gives `instance` a worker for its logic and asks that worker to build the
// logic context (CreateContext on the instance's ServiceChannel sender).
//  - logic disabled in the manifest: logs "Logic disabled in ovapp.json;
//    skipping worker startup" and succeeds with none;
//  - no free worker: ResourceExhausted "No available workers for new mini-app";
//  - the app already holds an active binding: the taken id goes back to the
//    front, "Reusing existing worker for app {}" is logged, and the bound
//    worker is returned without a new CreateContext;
//  - the send fails (executor gone): the id goes back to the front and the
//    result is ChannelError "sending on a closed channel";
//  - otherwise the worker at the front is bound to the app id, "Assigned
//    dedicated worker {} to app {}" is logged, and its id returned.
std::expected<std::optional<WorkerId>, OvAppError> assign_logic_worker(
    const WorkerRegistry& registry, const InstanceRef& instance);

// Puts a worker whose logic context was torn down back at the end of the queue.
void release_worker(AvailableWorkers& available, WorkerId worker);

}  // namespace orvane::ovapp::appservice
