/*
 * Runs a script runtime on a thread of its own and lets other threads give it tasks, stop it and
 * join it. Starting blocks until the new thread has either published its loop or stored an error,
 * so a caller gets a worker that is up or a reason why not. Both sides hold one shared record,
 * whose mutex guards the flags and the loop pointer. Stopping refuses new tasks and ends the loop,
 * joining waits for the thread, and destruction does both in that order.
 */
#include "vesk/worker.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#include <orvane/base/thread.h>
#include <orvane/log/logging.h>

namespace vesk {

namespace detail {

struct WorkerShared {
    std::string name;
    std::size_t stack_size = 0;
    RuntimeOptions runtime_options;
    orvane::base::Thread thread;  // the owner's: started, joined or detached by it
    pthread_t id{};               // set by the worker before it reports its start

    std::mutex mutex;
    std::condition_variable started_cv;
    bool started = false;
    std::optional<Error> start_error;
    // What post() and running() go by: false until the loop is published, and false again from the
    // first stop() or the loop's end.
    bool accepting = false;
    bool stop_requested = false;
    // Set before the thread is actually joined, so of several callers only one reaches
    // thread.join().
    bool joined = false;
    asio::io_context* io = nullptr;  // set while the loop may take work
    std::optional<asio::io_context::executor_type> executor;
    Runtime* runtime = nullptr;
    // Written by the worker thread without the mutex; join() reads it after the thread has ended,
    // which orders the two.
    std::string panic;
};

}  // namespace detail

namespace {

constexpr std::string_view kWorkerLogTarget = "vesk::worker";

void run_worker(const std::shared_ptr<detail::WorkerShared>& shared) {
    // A worker runs a page's requests and the host's calls, which someone
    // waits for: on a busy machine its wake should not wait out another's slice.
    (void)orvane::base::ask_time_slice(orvane::base::kShortBurstSlice);
    auto runtime = Runtime::create(shared->runtime_options);
    if (!runtime) {
        std::lock_guard lock(shared->mutex);
        // The id is stored on the failure path too, in keeping with the rule that it is set before
        // started.
        shared->id = pthread_self();
        shared->start_error = std::move(runtime.error());
        shared->started = true;
        shared->started_cv.notify_all();
        return;
    }
    Runtime& rt = **runtime;
    asio::io_context& io = rt.io();
    // Without this guard the loop would run out of work while idle and count as stopped before the
    // first task was posted.
    auto work = asio::make_work_guard(io);
    {
        std::lock_guard lock(shared->mutex);
        shared->id = pthread_self();
        shared->io = &io;
        shared->executor = io.get_executor();
        shared->runtime = &rt;
        shared->accepting = !shared->stop_requested;
        // A stop recorded while io was still null had no loop to act on, so it takes effect here.
        if (shared->stop_requested) io.stop();
        // Set under the same lock as the fields above, so whoever sees started also sees the id,
        // loop, executor and runtime.
        shared->started = true;
        shared->started_cv.notify_all();
    }

    try {
        while (!io.stopped()) {
            // Waits for one handler, then drains the script jobs, so promise reactions queued by a
            // task run before the next task. stop() wakes an idle wait, and the loop condition
            // then ends it.
            io.run_one();
            rt.run_pending_jobs();
        }
    } catch (const std::exception& e) {
        shared->panic = e.what();
    } catch (...) {
        shared->panic = "unknown panic";
    }
    if (!shared->panic.empty())
        orvane::log::error(kWorkerLogTarget, "worker {} panicked: {}", shared->name, shared->panic);

    {
        // Must come before the runtime is destroyed: post() and stop() test io under this mutex
        // and so cannot reach a loop that is gone.
        std::lock_guard lock(shared->mutex);
        shared->accepting = false;
        shared->io = nullptr;
        shared->runtime = nullptr;
    }
    work.reset();
    // Queued handlers, contexts and values go here, on this thread.
    runtime->reset();
}

}  // namespace

Worker::Worker(std::shared_ptr<detail::WorkerShared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<Worker>> Worker::start(WorkerOptions options) {
    auto shared = std::make_shared<detail::WorkerShared>();
    shared->name = std::move(options.name);
    shared->stack_size = options.stack_size;
    shared->runtime_options = options.runtime;

    static_assert(kThreadNameLimit == orvane::base::kThreadNameBytes);
    // The thread holds the shared state while it runs; the worker may go first.
    auto thread = orvane::base::Thread::start({shared->name, options.stack_size},
                                              [shared]() { run_worker(shared); });
    if (!thread) {
        const auto& e = thread.error();
        return std::unexpected(host_error(
            kCodeInternal,
            e.kind == orvane::base::ThreadErrorKind::StackSizeRefused
                ? fmt::format("worker {}: stack size {} refused: {}", shared->name, options.stack_size,
                              std::strerror(e.code))
                : fmt::format("worker {}: cannot create thread: {}", shared->name, std::strerror(e.code))));
    }
    shared->thread = std::move(*thread);

    std::unique_lock lock(shared->mutex);
    // The predicate covers a thread that reported before this wait began.
    shared->started_cv.wait(lock, [&] { return shared->started; });
    if (shared->start_error) {
        Error error = std::move(*shared->start_error);
        lock.unlock();
        (void)shared->thread.join();
        error.message = fmt::format("worker {}: {}", shared->name, error.message);
        return std::unexpected(std::move(error));
    }
    lock.unlock();
    return std::unique_ptr<Worker>(new Worker(std::move(shared)));
}

Worker::~Worker() {
    stop();
    // A thread cannot join itself, as when a task drops the last owner. The thread is detached,
    // and its own reference keeps the shared record alive while it winds down.
    if (is_current_thread()) {
        orvane::log::warn(kWorkerLogTarget, "worker {} released on its own thread; not joined", shared_->name);
        (void)shared_->thread.detach();
        return;
    }
    auto result = join();
    if (result.outcome == JoinOutcome::Panicked)
        orvane::log::warn(kWorkerLogTarget, "worker {} ended by a panic: {}", shared_->name, result.panic_message);
}

const std::string& Worker::name() const noexcept { return shared_->name; }

bool Worker::post(WorkerTask task) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->accepting || !shared_->io) return false;
    // True means queued, not run: a task still waiting when the loop stops is destroyed with the
    // runtime. The runtime pointer is read here under the lock and used later on the worker's
    // thread.
    asio::post(*shared_->io, [runtime = shared_->runtime, task = std::move(task)]() mutable {
        task(*runtime);
    });
    return true;
}

asio::io_context::executor_type Worker::executor() const {
    std::lock_guard lock(shared_->mutex);
    return *shared_->executor;
}

// Does not wait. A handler already running finishes, and its jobs are drained, before the loop
// ends; repeated calls change nothing more.
void Worker::stop() noexcept {
    std::lock_guard lock(shared_->mutex);
    shared_->stop_requested = true;
    shared_->accepting = false;
    if (shared_->io) shared_->io->stop();
}

JoinResult Worker::join() {
    if (is_current_thread()) return {JoinOutcome::SkippedSelfJoin, {}};
    {
        std::lock_guard lock(shared_->mutex);
        // This answer can come while the first caller is still waiting, so it does not say that
        // the thread has ended.
        if (shared_->joined) return {JoinOutcome::AlreadyJoined, {}};
        shared_->joined = true;
    }
    (void)shared_->thread.join();
    if (!shared_->panic.empty()) return {JoinOutcome::Panicked, shared_->panic};
    return {JoinOutcome::Joined, {}};
}

bool Worker::is_current_thread() const noexcept {
    return pthread_equal(pthread_self(), shared_->id) != 0;
}

bool Worker::running() const noexcept {
    std::lock_guard lock(shared_->mutex);
    return shared_->accepting;
}

}  // namespace vesk
