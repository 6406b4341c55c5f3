#pragma once
// The pool of script worker threads the executor owns: each worker is a
// vesk::Worker (its own thread with an 8 MiB stack, its own engine runtime and
// event loop). Tasks are started on a worker with a bounded queue of their
// own (open_worker_channel).
//
// Threads: build, open_worker_channel, shutdown_and_wait and the destructor
// run on the owner's thread (the executor); the tasks run on the workers.
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/limits.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/limits.h>
#include <vesk/worker.h>

#include "worker_channel.h"

namespace orvane::ovapp::appservice {

struct WorkerPoolSettings {
    std::size_t worker_count = kWorkerCount;
    std::size_t message_queue_capacity = kMessageQueueCapacity;
    std::size_t task_queue_capacity = kTaskQueueCapacity;
    std::size_t stack_size = vesk::kWorkerStackSize;
};

// A task for a worker: given the worker's runtime and the receiving end of
// its queue (both valid until the task ends).
using WorkerTaskBody = std::function<asio::awaitable<void>(vesk::Runtime&, WorkerQueueReceiver&)>;

// Whether a started task has ended.
class TaskCompletion {
public:
    bool finished() const;

private:
    friend class ScriptWorkerPool;
    mutable std::mutex mutex_;
    bool finished_ = false;
};

struct WorkerChannel {
    WorkerQueueSender sender;
    std::shared_ptr<TaskCompletion> completion;
};

class PoolWorker {
public:
    PoolWorker(WorkerId id, std::size_t task_queue_capacity, std::size_t message_queue_capacity,
               std::unique_ptr<vesk::Worker> thread)
        : id_(id),
          task_queue_capacity_(task_queue_capacity),
          start_slots_(std::make_shared<std::counting_semaphore<>>(static_cast<std::ptrdiff_t>(message_queue_capacity))),
          thread_(std::move(thread)) {}

    WorkerId id() const { return id_; }
    std::size_t task_queue_capacity() const { return task_queue_capacity_; }
    vesk::Worker& thread() { return *thread_; }

private:
    friend class ScriptWorkerPool;
    WorkerId id_;
    std::size_t task_queue_capacity_;
    // Task starts waiting to run on the worker; a starter waits for a slot.
    std::shared_ptr<std::counting_semaphore<>> start_slots_;
    std::unique_ptr<vesk::Worker> thread_;
};

class ScriptWorkerPool {
public:
    // Starts settings.worker_count workers and returns once each has started.
    // Fails when the count or a capacity is zero, or when a worker does not
    // start (the text names its index and the reason); workers already
    // started are stopped again then.
    static std::expected<std::unique_ptr<ScriptWorkerPool>, std::string> build(const WorkerPoolSettings& settings);

    ScriptWorkerPool(const ScriptWorkerPool&) = delete;
    ScriptWorkerPool& operator=(const ScriptWorkerPool&) = delete;
    // Stops every worker and joins its thread; a join from a worker's own
    // thread is skipped and a worker that panicked is reported, both as
    // warnings.
    ~ScriptWorkerPool();

    // The workers in index order.
    const std::vector<std::shared_ptr<PoolWorker>>& workers() const { return workers_; }

    // Creates a queue of the worker's task_queue_capacity, starts `body` on the
    // worker with its receiving end, and returns the sending end with the
    // task's completion. Waits while the worker has message_queue_capacity
    // starts pending. Fails with a reason when the worker has stopped.
    std::expected<WorkerChannel, std::string> open_worker_channel(PoolWorker& worker, WorkerTaskBody body);

    // Waits until no task started by open_worker_channel is running.
    void shutdown_and_wait();

private:
    ScriptWorkerPool() = default;
    struct Running;

    std::vector<std::shared_ptr<PoolWorker>> workers_;
    std::shared_ptr<Running> running_;
};

}  // namespace orvane::ovapp::appservice
