#pragma once
// Worker: a named thread with a large stack that owns one Runtime and runs
// its event loop until stopped.
//
//   auto worker = vesk::Worker::start({.name = "worker-0"});
//   (*worker)->post([](vesk::Runtime& rt) { auto ctx = rt.new_context(); ... });
//
// The thread creates its Runtime itself (so the engine measures the right
// stack), raises the engine's stack limit, and then runs the loop: posted
// tasks one at a time in posting order, timers and coroutines spawned on
// executor(), with the promise jobs drained after each of them.
//
// An exception escaping a task or handler is a panic: it is logged, the loop
// ends, the runtime is destroyed, and join() reports the panic text.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>

#include "vesk/limits.h"
#include "vesk/runtime.h"
#include "vesk/value.h"

namespace vesk {

struct WorkerOptions {
    // Thread name (cut to 15 characters for the system) and log label.
    std::string name;
    // Stack of the thread in bytes, reserved at creation.
    std::size_t stack_size = kWorkerStackSize;
    RuntimeOptions runtime{};
};

// A task for the worker's thread, given the worker's runtime.
using WorkerTask = std::move_only_function<void(Runtime&)>;

enum class JoinOutcome {
    Joined,            // the thread ended normally and was joined
    Panicked,          // the thread ended by a panic (see panic_message) and was joined
    SkippedSelfJoin,   // join asked from the worker's own thread: not joined
    AlreadyJoined,     // an earlier join already joined it
};

struct JoinResult {
    JoinOutcome outcome = JoinOutcome::Joined;
    std::string panic_message;
};

namespace detail {
struct WorkerShared;
}

class Worker {
public:
    // Starts the thread and returns once its runtime exists and its loop
    // runs. Fails with E_INTERNAL naming the reason when the thread cannot be
    // created (stack size refused, no resources) or its runtime cannot be
    // built; nothing is left running then. Any thread.
    static Result<std::unique_ptr<Worker>> start(WorkerOptions options);

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // stop() then join(); from the worker's own thread the join is skipped
    // (logged as a warning) and the thread finishes on its own; a panic is
    // logged as a warning.
    ~Worker();

    const std::string& name() const noexcept;

    // Queues `task` to run on the worker's thread. False (task dropped) once
    // the worker is stopping or ended. Any thread.
    bool post(WorkerTask task);

    // The executor of the worker's loop, for co_spawn and timers. Use it on
    // the worker's thread (from inside tasks), or from other threads only
    // while the worker runs (before stop()).
    asio::io_context::executor_type executor() const;

    // Asks the loop to end: the handler running now finishes, queued ones are
    // destroyed without running, on the worker's thread, before its runtime
    // goes. Any thread; repeated calls do nothing more.
    void stop() noexcept;

    // Waits for the thread to end. See JoinOutcome.
    JoinResult join();

    // Whether the calling thread is this worker's thread.
    bool is_current_thread() const noexcept;
    // Whether the thread is still running its loop.
    bool running() const noexcept;

private:
    explicit Worker(std::shared_ptr<detail::WorkerShared> shared);
    std::shared_ptr<detail::WorkerShared> shared_;
};

}  // namespace vesk
