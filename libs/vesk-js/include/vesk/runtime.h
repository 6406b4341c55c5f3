#pragma once
// Runtime: one engine runtime with its own single-threaded event loop. Every
// script worker owns one (see worker.h); tests and tools may create one on
// their own thread.
//
// The loop is a standalone Asio io_context. Posted tasks, timers and
// coroutines spawned on it run on the runtime's thread; after each handler the
// loop drains the engine's pending promise jobs, so promise reactions queued by
// a task run before the next task starts.
//
// Threads: a Runtime is created on, used on and destroyed on one thread;
// the exceptions are posting to io() and interrupt(), which any thread may
// do. Every Context and Value of a runtime must be released on its thread
// before the runtime is destroyed; the destructor releases what the runtime
// holds itself (its store, its timers, the handlers and coroutine frames
// queued on its loop) before freeing the engine.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/io_context.hpp>
#include "quickjs.h"

#include "vesk/context.h"
#include "vesk/limits.h"
#include "vesk/type_store.h"
#include "vesk/value.h"

namespace vesk {

// The runtime's namespace object `Vesk`, installed in every context.
inline constexpr std::string_view kVeskVersion = "0.7.0";
inline constexpr std::string_view kVeskRevision = "unknown";

// The engine name written after "VESK" in precompiled script files: the
// engine and its exact release, because its bytecode reader trusts its input
// and the format changes between releases.
inline constexpr std::string_view kEngineName = "quickjs-2021-03-27";

struct RuntimeOptions {
    // The engine's stack limit in bytes, measured from where the runtime was
    // created; the thread needs this much stack plus headroom for host frames
    // (see limits.h). Exceeding it throws a catchable InternalError ("stack
    // overflow") in the script instead of crashing.
    std::size_t stack_limit = kDefaultStackLimit;
    // The engine's memory limit in bytes (see limits.h). Reaching it throws
    // InternalError "out of memory" in the script, and from then on every
    // script of the runtime ends as if interrupted (uncatchably, so a script
    // cannot catch the error and allocate on) at its next interruption check
    // (scripts too short to reach one still finish) until the runtime's memory is
    // back below kScriptMemoryResumePercent of the limit, e.g. once the app's
    // context is released. The error that ends a script may take up to
    // kScriptEndingErrorRoom past the limit; an error thrown at the limit
    // leaves out the parts that do not fit (its stack, its message).
    std::size_t memory_limit = kScriptMemoryLimit;
};

namespace detail {
class RuntimeState;
}

class Runtime {
public:
    // Creates the engine runtime and its event loop on the calling thread.
    // Fails with E_INTERNAL when the engine cannot allocate its runtime.
    static Result<std::unique_ptr<Runtime>> create(const RuntimeOptions& options = {});

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    JSRuntime* js_runtime() const noexcept;
    // The runtime of an engine runtime made by create().
    static Runtime* from(JSRuntime* rt) noexcept;

    // The event loop. Posting to it (asio::post, co_spawn) is safe from any
    // thread while the runtime exists; running it is done by the run calls
    // below, on the runtime's thread.
    asio::io_context& io() noexcept;

    // Host objects of this runtime, one per type: worker-local state such as
    // the current logic context lives here. Cleared (newest first) when the
    // runtime is destroyed, before the engine is freed.
    TypeStore& store() noexcept;

    // A new context with the standard built-ins, the additions the engine
    // lacks (Array.prototype.at, Object.hasOwn, structuredClone (see
    // modules.h), queueMicrotask) and the `Vesk` object {version, revision}.
    // Modules are enabled separately (Context::enable_modules). Fails with
    // E_INTERNAL when the engine cannot build the context.
    Result<Context> new_context();

    // While a pause lives, the engine runs no automatic garbage collection:
    // for building a context, whose objects all stay alive, so that the
    // collector does not walk them again and again half-built. Starting a
    // pause collects first when the heap has grown by half since the last
    // collection the pause knows of; ending it sets the next collection due
    // at one and a half times the heap's size then. Pauses nest. Runtime
    // thread only; the runtime must outlive the pause.
    class CollectionPause {
    public:
        explicit CollectionPause(Runtime& runtime);
        ~CollectionPause();
        CollectionPause(const CollectionPause&) = delete;
        CollectionPause& operator=(const CollectionPause&) = delete;

    private:
        Runtime& runtime_;
    };

    // Runs queued promise jobs until none is left; a job that throws is
    // reported on its context's console (Context::report_error) and the
    // draining goes on. Then every promise rejected without a handler that
    // still has none is reported as "Uncaught (in promise) <error>". Returns
    // how many jobs ran.
    std::size_t run_pending_jobs();
    bool has_pending_jobs() const noexcept;

    // Loop driving, each followed by run_pending_jobs after every handler:
    // run_one blocks until one handler ran (0 when the loop has no work or was
    // stopped); poll runs the handlers that are ready; run_for runs until the
    // time has passed or the loop has no work; run_until runs until `done`
    // holds (checked after every handler) or the time-out passes, and returns
    // whether `done` held.
    std::size_t run_one();
    std::size_t poll();
    std::size_t run_for(std::chrono::milliseconds duration);
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Makes the script running now (or the next one to run, when none is)
    // end with an uncatchable InternalError "interrupted". One request ends
    // one evaluation. Any thread. Regular-expression matching does not check
    // for interruption.
    void interrupt() noexcept;

    // While a scope lives, a script of the runtime ends as interrupt() ends it
    // once `token` is set (any thread may set it): a requester that stopped
    // waiting stops its own evaluation and never the next one. Runtime thread
    // only; scopes nest, the innermost one counts.
    class CancelScope {
    public:
        CancelScope(Runtime& runtime, std::shared_ptr<const std::atomic<bool>> token);
        ~CancelScope();
        CancelScope(const CancelScope&) = delete;
        CancelScope& operator=(const CancelScope&) = delete;

    private:
        Runtime& runtime_;
        std::shared_ptr<const std::atomic<bool>> previous_;
    };

    // Re-measures the stack limit from the calling frame: needed when the
    // runtime is used on a different thread than the one that created it.
    void update_stack_top() noexcept;

    std::size_t stack_limit() const noexcept;

    // True while the runtime's scripts end because it reached its memory
    // limit (see RuntimeOptions::memory_limit).
    bool memory_exhausted() const noexcept;

    // Runs a full garbage collection (cycles included).
    void collect_garbage() noexcept;
    // Collects as a pause's start would (when the heap has grown by half
    // since the last such collection), so that a worker can do it while it
    // waits and the next context it builds finds nothing to collect. Returns
    // whether it collected; never inside a pause.
    bool collect_garbage_when_grown() noexcept;
    // The same once the heap has grown by `bytes` since the last such
    // collection, for garbage that comes in known pieces (closed pages) and
    // would otherwise wait for the heap to grow by half.
    bool collect_garbage_when_grown_by(std::size_t bytes) noexcept;
    // How many script objects the engine holds now (live or not yet
    // collected): with collect_garbage, the leak check of tests.
    std::size_t live_object_count() const noexcept;

    detail::RuntimeState& state() noexcept { return *state_; }

private:
    explicit Runtime(std::unique_ptr<detail::RuntimeState> state);
    std::unique_ptr<detail::RuntimeState> state_;
};

}  // namespace vesk
