#pragma once
// The executor with its seams: the message handler, the pool settings, and
// hooks for tests to reach the pool before service tasks start and to learn
// when the detached thread has finished.
#include <functional>
#include <memory>

#include <orvane/ovapp/appservice/executor.h>
#include <orvane/ovapp/appservice/logic_worker.h>

#include "worker_pool.h"

namespace orvane::ovapp::appservice {

struct ExecutorHooks {
    ServiceHandler handler = handle_service_message;
    WorkerPoolSettings settings;
    // Called with the built pool before any service task starts, and after
    // the service tasks were started (before start-up finishes).
    std::function<void(ScriptWorkerPool&)> before_spawn;
    std::function<void(ScriptWorkerPool&)> after_spawn;
    // Called last on the executor thread, after the pool was released.
    std::function<void()> on_finished;
};

// One per worker: hands every ServiceMessage of the queue to the handler, one
// at a time (other values are dropped), then tears the worker's logic context
// down when the queue ends.
asio::awaitable<void> worker_service_task(WorkerId id, std::shared_ptr<const ServiceHandler> handler,
                                          vesk::Runtime& runtime, WorkerQueueReceiver& receiver);

void run_executor(std::shared_ptr<SharedServiceReceiver> receiver, std::shared_ptr<WorkerBindings> worker_bindings,
                  std::shared_ptr<AvailableWorkers> available_workers, std::shared_ptr<StartupRendezvous> rendezvous,
                  ExecutorHooks hooks);

std::expected<ScriptRuntime, OvAppError> start_script_runtime_with(ExecutorHooks hooks);

}  // namespace orvane::ovapp::appservice
