/*
 * Starts the worker threads, launches tasks on them and keeps count of those tasks until they end.
 * Opening a channel takes a start slot, counts the task and posts a start request; on the worker,
 * that request parks the queue's receiver in the runtime's store and spawns the task's coroutine.
 * Guards moved along that path give the slot and the count back even if the request is dropped.
 * Shutdown waits for the shared count to reach zero, while the destructor stops and joins the
 * threads.
 */
#include "worker_pool.h"

#include <utility>

#include <fmt/format.h>

#include "common/log_line.h"
#include "common/spawn.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;

// Receiving ends of the worker's queues, kept for as long as its runtime
// lives: when a worker stops while a task waits on its queue, releasing the
// runtime closes the queue, so later sends fail instead of piling up.
struct QueueReceivers {
    // Each receiver has its own allocation because running tasks hold raw pointers to it, and the
    // vector moves its elements when it grows.
    std::vector<std::unique_ptr<WorkerQueueReceiver>> receivers;
};

// Gives a start slot back when the start request ran or was dropped unrun.
class StartSlot {
public:
    // Takes over a slot the caller has already acquired; it does not acquire one itself.
    explicit StartSlot(std::shared_ptr<std::counting_semaphore<>> slots) : slots_(std::move(slots)) {}
    StartSlot(StartSlot&& other) noexcept = default;
    StartSlot& operator=(StartSlot&&) = delete;
    ~StartSlot() { release(); }
    void release() {
        // Moving the pointer out leaves it null, so the destructor after an explicit release, or a
        // moved-from object, gives nothing back a second time.
        if (auto slots = std::move(slots_)) slots->release();
    }

private:
    std::shared_ptr<std::counting_semaphore<>> slots_;
};

}  // namespace

bool TaskCompletion::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// The count of started tasks, held jointly by the pool and each task's guard, so a guard that runs
// late still finds it alive.
struct ScriptWorkerPool::Running {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t count = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
    }
    void done() {
        {
            std::lock_guard lock(mutex);
            --count;
        }
        idle.notify_all();
    }
};

namespace {

// Counts a task as running from its start request until its end (or until
// the request is dropped unrun), and marks its completion then.
class RunningGuard {
public:
    explicit RunningGuard(std::move_only_function<void()> release) : release_(std::move(release)) {}
    // A moved-from move_only_function has an unspecified state, so it is cleared by hand;
    // otherwise one task could be counted down twice.
    RunningGuard(RunningGuard&& other) noexcept : release_(std::move(other.release_)) { other.release_ = nullptr; }
    RunningGuard& operator=(RunningGuard&&) = delete;
    ~RunningGuard() {
        if (release_) release_();
    }

private:
    std::move_only_function<void()> release_;
};

// The body is held by shared pointer in this frame because a coroutine lambda reads its captures
// from the closure, which must outlive every suspension. The guard sits in the frame as well, so
// the task counts as running until the frame is destroyed.
asio::awaitable<void> run_worker_task(std::shared_ptr<WorkerTaskBody> body, vesk::Runtime& runtime,
                                      WorkerQueueReceiver* receiver, [[maybe_unused]] RunningGuard guard) {
    // An exception ends just this task: it is logged here, and the guard still marks the
    // completion.
    try {
        co_await (*body)(runtime, *receiver);
    } catch (const std::exception& e) {
        ovapp::detail::log_service_event(Level::Error, {}, "Script worker task failed: {}", e.what());
    } catch (...) {
        ovapp::detail::log_service_message(Level::Error, {}, "Script worker task failed");
    }
}

}  // namespace

std::expected<std::unique_ptr<ScriptWorkerPool>, std::string> ScriptWorkerPool::build(
    const WorkerPoolSettings& settings) {
    if (settings.worker_count == 0) return std::unexpected(std::string("worker count must not be zero"));
    // A message capacity of 0 would create a semaphore without slots, and the first
    // open_worker_channel would block forever.
    if (settings.message_queue_capacity == 0 || settings.task_queue_capacity == 0) {
        return std::unexpected(std::string("queue capacities must not be zero"));
    }
    std::unique_ptr<ScriptWorkerPool> pool(new ScriptWorkerPool());
    pool->running_ = std::make_shared<Running>();
    pool->workers_.reserve(settings.worker_count);
    for (std::size_t index = 0; index < settings.worker_count; ++index) {
        vesk::WorkerOptions options;
        options.name = fmt::format("worker-{}", index);
        options.stack_size = settings.stack_size;
        auto thread = vesk::Worker::start(std::move(options));
        if (!thread) {
            // The pool's destructor stops the workers started so far.
            return std::unexpected(fmt::format("worker {} did not start: {}", index, vesk::to_string(thread.error())));
        }
        // Both capacities have the same type, so a swap would compile: the task capacity sizes
        // each queue, the message capacity sets the number of start slots.
        pool->workers_.push_back(std::make_shared<PoolWorker>(index, settings.task_queue_capacity,
                                                              settings.message_queue_capacity,
                                                              std::move(*thread)));
    }
    return pool;
}

ScriptWorkerPool::~ScriptWorkerPool() {
    // Every worker is told to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& worker : workers_) worker->thread().stop();
    for (auto& worker : workers_) {
        const auto joined = worker->thread().join();
        switch (joined.outcome) {
            case vesk::JoinOutcome::Panicked:
                ovapp::detail::log_service_event(Level::Warn, {}, "Script worker {} panicked: {}", worker->id(), joined.panic_message);
                break;
            case vesk::JoinOutcome::SkippedSelfJoin:
                ovapp::detail::log_service_event(Level::Warn, {}, "Skipped joining script worker {} from its own thread", worker->id());
                break;
            case vesk::JoinOutcome::Joined:
            case vesk::JoinOutcome::AlreadyJoined:
                break;
        }
    }
}

std::expected<WorkerChannel, std::string> ScriptWorkerPool::open_worker_channel(PoolWorker& worker,
                                                                                WorkerTaskBody body) {
    // Blocks the calling thread. With a message capacity of 2, two requests that have not run yet
    // hold both slots, and a third call waits here until one of them runs or is dropped.
    worker.start_slots_->acquire();
    StartSlot slot(worker.start_slots_);
    auto [sender, receiver] = worker_queue(worker.task_queue_capacity());
    auto completion = std::make_shared<TaskCompletion>();
    // Counted before the post, since the task may end before post returns and its guard must find
    // the count already raised.
    running_->add();
    // The completion is set before the count falls, so once shutdown_and_wait returns, finished()
    // is true for each task it waited for.
    RunningGuard guard([running = running_, completion] {
        {
            std::lock_guard lock(completion->mutex_);
            completion->finished_ = true;
        }
        running->done();
    });
    auto shared_body = std::make_shared<WorkerTaskBody>(std::move(body));
    const bool posted = worker.thread().post(
        [slot = std::move(slot), receiver = std::move(receiver), guard = std::move(guard),
         shared_body = std::move(shared_body)](vesk::Runtime& runtime) mutable {
            // The slot covers only the wait to be run, so it goes back before the task starts and
            // a long task does not hold up later starts.
            slot.release();
            auto holder = runtime.store().get_or_emplace<QueueReceivers>();
            holder->receivers.push_back(std::make_unique<WorkerQueueReceiver>(std::move(receiver)));
            ovapp::detail::spawn_detached(runtime.io().get_executor(),
                                          run_worker_task(std::move(shared_body), runtime,
                                                          holder->receivers.back().get(), std::move(guard)));
        });
    // The refused request is destroyed with its captures, which returns the slot and the count.
    if (!posted) return std::unexpected(fmt::format("worker {} has stopped", worker.id()));
    return WorkerChannel{std::move(sender), std::move(completion)};
}

// This waits without asking tasks to stop. A task that loops until its queue reports Closed ends
// only after its sender is dropped, so drop the senders first.
void ScriptWorkerPool::shutdown_and_wait() {
    std::unique_lock lock(running_->mutex);
    running_->idle.wait(lock, [&] { return running_->count == 0; });
}

}  // namespace orvane::ovapp::appservice
