#include "vesk/runtime.h"

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include <orvane/log/logging.h>

#include "state.h"

namespace vesk {

namespace {

constexpr std::string_view kRuntimeLogTarget = "vesk::runtime";

// Headroom left below the engine's limit for host frames.
constexpr std::size_t kHostStackHeadroom = 512 * 1024 * kFrameCostFactor;

// The engine runtimes this thread made and has not destroyed.
thread_local std::vector<const JSRuntime*> owned_runtimes;

// Every live runtime by its engine runtime, for releases from other threads;
// the lock also guards each runtime's late releases.
std::mutex late_release_lock;
std::unordered_map<const JSRuntime*, detail::RuntimeState*>& live_runtimes() {
    // Leaked: a release from another thread may look a runtime up during exit.
    static auto* map = new std::unordered_map<const JSRuntime*, detail::RuntimeState*>();
    return *map;
}

void free_released(std::vector<std::pair<JSContext*, JSValue>> released) {
    for (auto& [ctx, value] : released) {
        JS_FreeValue(ctx, value);
        JS_FreeContext(ctx);
    }
}

// Runs on the runtime's loop: releases what other threads handed over.
void drain_late_releases(detail::RuntimeState& state) {
    std::vector<std::pair<JSContext*, JSValue>> released;
    {
        std::lock_guard lock(late_release_lock);
        released.swap(state.late_releases);
        state.late_drain_posted = false;
    }
    free_released(std::move(released));
}

void track_rejection(JSContext* ctx, JSValueConst promise, JSValueConst reason, JS_BOOL is_handled,
                     void* opaque) {
    auto* state = static_cast<detail::RuntimeState*>(opaque);
    auto& pending = state->unhandled_rejections;
    if (is_handled) {
        std::erase_if(pending, [&](const auto& entry) {
            return JS_VALUE_GET_PTR(entry.first.raw()) == JS_VALUE_GET_PTR(promise);
        });
        return;
    }
    pending.emplace_back(Value::borrow(ctx, promise), Value::borrow(ctx, reason));
}

// True while the runtime is past its memory limit: set by a refused
// allocation, cleared once the runtime's memory is back below the resume mark.
bool past_memory_limit(detail::RuntimeState& state) {
    if (!state.memory_exhausted) return false;
    const std::size_t resume = state.memory_limit / 100 * kScriptMemoryResumePercent;
    if (state.malloc_state && state.malloc_state->malloc_size < resume) {
        state.memory_exhausted = false;
        return false;
    }
    return true;
}

int interrupt_handler(JSRuntime*, void* opaque) {
    auto* state = static_cast<detail::RuntimeState*>(opaque);
    const bool end = past_memory_limit(*state) ||
                     (state->cancel_token && state->cancel_token->load(std::memory_order_relaxed)) ||
                     state->interrupt_requested.exchange(false, std::memory_order_relaxed);
    // The engine makes the uncatchable error that ends the script next; with
    // the heap at its limit it could not, and threw null, which a catch takes.
    if (end) state->ending_error_room = kScriptEndingErrorRoom;
    return end ? 1 : 0;
}

// Stack left on the calling thread below this frame, or none when unknown.
std::optional<std::size_t> stack_available_here() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
    void* base = nullptr;
    std::size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || base == nullptr) return std::nullopt;
    char marker = 0;
    auto here = reinterpret_cast<std::uintptr_t>(&marker);
    auto low = reinterpret_cast<std::uintptr_t>(base);
    if (here <= low || here - low > size) return std::nullopt;
    return here - low;
}

// The engine's default allocator, which also lets the runtime read the
// engine's counters (for the collection pauses).
constexpr std::size_t kMallocOverhead = 8;

std::size_t usable_size(const void* ptr) { return malloc_usable_size(const_cast<void*>(ptr)); }

void note_state(JSMallocState* s) {
    if (s->opaque) static_cast<detail::RuntimeState*>(s->opaque)->malloc_state = s;
}

// An allocation refused for the memory limit: the runtime's scripts end from
// now on (interrupt_handler), so that catching the error does not go on.
void* refuse_for_limit(JSMallocState* s) {
    auto* state = static_cast<detail::RuntimeState*>(s->opaque);
    if (state && !state->memory_exhausted) {
        state->memory_exhausted = true;
        orvane::log::error(kRuntimeLogTarget, "script runtime reached its memory limit of {} bytes; its scripts end",
                           state->memory_limit);
    }
    return nullptr;
}

// Past the limit only the error that ends a script, from its room.
bool grant_past_limit(JSMallocState* s, std::size_t bytes) {
    auto* state = static_cast<detail::RuntimeState*>(s->opaque);
    if (!state || bytes > state->ending_error_room) return false;
    state->ending_error_room -= bytes;
    return true;
}

void* engine_malloc(JSMallocState* s, std::size_t size) {
    if (s->malloc_size + size > s->malloc_limit && !grant_past_limit(s, size)) return refuse_for_limit(s);
    void* ptr = std::malloc(size);
    if (!ptr) return nullptr;
    note_state(s);
    s->malloc_count++;
    s->malloc_size += usable_size(ptr) + kMallocOverhead;
    return ptr;
}

void engine_free(JSMallocState* s, void* ptr) {
    if (!ptr) return;
    s->malloc_count--;
    s->malloc_size -= usable_size(ptr) + kMallocOverhead;
    std::free(ptr);
}

void* engine_realloc(JSMallocState* s, void* ptr, std::size_t size) {
    if (!ptr) return size == 0 ? nullptr : engine_malloc(s, size);
    const std::size_t old_size = usable_size(ptr);
    if (size == 0) {
        s->malloc_count--;
        s->malloc_size -= old_size + kMallocOverhead;
        std::free(ptr);
        return nullptr;
    }
    // A block that shrinks is never refused, even past the limit.
    if (size > old_size && s->malloc_size + size - old_size > s->malloc_limit &&
        !grant_past_limit(s, size - old_size))
        return refuse_for_limit(s);
    ptr = std::realloc(ptr, size);
    if (!ptr) return nullptr;
    s->malloc_size += usable_size(ptr) - old_size;
    return ptr;
}

constexpr JSMallocFunctions kEngineAllocator = {engine_malloc, engine_free, engine_realloc, usable_size};

}  // namespace

namespace {

bool collect_when_grown_by(detail::RuntimeState& s, std::size_t bytes) {
    if (!s.malloc_state || s.malloc_state->malloc_size <= s.live_after_collection + bytes) return false;
    JS_RunGC(s.rt);
    s.live_after_collection = s.malloc_state->malloc_size;
    return true;
}

bool collect_when_grown(detail::RuntimeState& s) { return collect_when_grown_by(s, s.live_after_collection / 2); }

}  // namespace

Runtime::CollectionPause::CollectionPause(Runtime& runtime) : runtime_(runtime) {
    auto& s = *runtime_.state_;
    if (s.collection_pauses++ > 0 || !s.malloc_state) return;
    collect_when_grown(s);
    JS_SetGCThreshold(s.rt, static_cast<std::size_t>(-1));
}

Runtime::CollectionPause::~CollectionPause() {
    auto& s = *runtime_.state_;
    if (--s.collection_pauses > 0 || !s.malloc_state) return;
    const std::size_t size = s.malloc_state->malloc_size;
    JS_SetGCThreshold(s.rt, size + size / 2);
}

Runtime::Runtime(std::unique_ptr<detail::RuntimeState> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Runtime>> Runtime::create(const RuntimeOptions& options) {
    auto state = std::make_unique<detail::RuntimeState>();
    state->rt = JS_NewRuntime2(&kEngineAllocator, state.get());
    if (!state->rt) return std::unexpected(host_error(kCodeInternal, "cannot create the script engine runtime"));
    state->io = std::make_unique<asio::io_context>(1);
    state->timers = std::make_unique<detail::TimerQueue>(*state->io);

    // The limit is measured from here; never promise more stack than the
    // thread has left, or overflow would crash instead of throwing.
    std::size_t limit = options.stack_limit;
    if (auto available = stack_available_here()) {
        std::size_t usable = *available > kHostStackHeadroom ? *available - kHostStackHeadroom : 0;
        limit = std::min(limit, usable);
    }
    state->stack_limit = limit;
    // Lets the allocator note where the engine keeps its counters.
    js_free_rt(state->rt, js_malloc_rt(state->rt, 16));
    state->live_after_collection = state->malloc_state ? state->malloc_state->malloc_size : 0;
    JS_SetMaxStackSize(state->rt, limit);
    state->memory_limit = options.memory_limit;
    JS_SetMemoryLimit(state->rt, options.memory_limit);
    JS_SetInterruptHandler(state->rt, interrupt_handler, state.get());
    JS_SetHostPromiseRejectionTracker(state->rt, track_rejection, state.get());
    detail::register_runtime_classes(state->rt);

    auto* raw = state.get();
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(state)));
    raw->owner = runtime.get();
    JS_SetRuntimeOpaque(raw->rt, runtime.get());
    owned_runtimes.push_back(raw->rt);
    {
        std::lock_guard lock(late_release_lock);
        live_runtimes()[raw->rt] = raw;
    }
    return runtime;
}

Runtime::~Runtime() {
    auto& s = *state_;
    // From here a release from another thread is dropped; what was handed
    // over already is released now, while the engine can still free it.
    std::vector<std::pair<JSContext*, JSValue>> late;
    {
        std::lock_guard lock(late_release_lock);
        live_runtimes().erase(s.rt);
        late.swap(s.late_releases);
    }
    free_released(std::move(late));
    // Release what holds script values, in an order where each step may still
    // use the engine: the runtime's store, the timers, the loop's queued
    // handlers (coroutine frames holding contexts), then the jobs.
    s.store.clear();
    s.unhandled_rejections.clear();
    s.timers->clear();
    s.timers->shutdown();
    s.loop_closing = true;
    s.io->stop();
    s.io.reset();
    s.store.clear();
    s.timers->clear();
    s.timers.reset();
    // Queued jobs hold references to their contexts; run them out so the
    // engine can free everything.
    JSContext* ctx = nullptr;
    for (int i = 0; i < 100000 && JS_IsJobPending(s.rt); ++i) {
        if (JS_ExecutePendingJob(s.rt, &ctx) < 0 && ctx) JS_FreeValue(ctx, JS_GetException(ctx));
    }
    s.unhandled_rejections.clear();
    for (auto& [text, script] : s.static_scripts) detail::free_static_atoms(s.rt, script);
    for (JSAtom atom : s.lazy_function_atoms) JS_FreeAtomRT(s.rt, atom);
    s.lazy_function_atoms.clear();
    for (const auto& [number, atom] : s.placeholder_atoms) JS_FreeAtomRT(s.rt, atom);
    s.placeholder_atoms.clear();
    JS_RunGC(s.rt);
    JS_FreeRuntime(s.rt);
    std::erase(owned_runtimes, s.rt);
}

JSRuntime* Runtime::js_runtime() const noexcept { return state_->rt; }

namespace detail {

bool owns_runtime_here(const JSRuntime* rt) noexcept {
    return std::find(owned_runtimes.begin(), owned_runtimes.end(), rt) != owned_runtimes.end();
}

void release_late(JSContext* ctx, JSValue value) noexcept {
    // A context a value refers to stays allocated while the value does, so
    // its engine runtime can be read; that runtime may be gone, though.
    const JSRuntime* rt = JS_GetRuntime(ctx);
    std::lock_guard lock(late_release_lock);
    auto found = live_runtimes().find(rt);
    if (found == live_runtimes().end()) return;
    RuntimeState& state = *found->second;
    state.late_releases.emplace_back(ctx, value);
    if (state.late_drain_posted || !state.io) return;
    state.late_drain_posted = true;
    asio::post(*state.io, [&state] { drain_late_releases(state); });
}

bool post_to_live_runtime(const JSRuntime* rt, std::move_only_function<void()> task) {
    std::lock_guard lock(late_release_lock);
    auto found = live_runtimes().find(rt);
    if (found == live_runtimes().end() || !found->second->io) return false;
    asio::post(*found->second->io, std::move(task));
    return true;
}

}  // namespace detail

Runtime* Runtime::from(JSRuntime* rt) noexcept {
    return rt ? static_cast<Runtime*>(JS_GetRuntimeOpaque(rt)) : nullptr;
}

asio::io_context& Runtime::io() noexcept { return *state_->io; }
TypeStore& Runtime::store() noexcept { return state_->store; }
std::size_t Runtime::stack_limit() const noexcept { return state_->stack_limit; }

void Runtime::collect_garbage() noexcept { JS_RunGC(state_->rt); }

bool Runtime::collect_garbage_when_grown() noexcept {
    if (state_->collection_pauses > 0) return false;
    return collect_when_grown(*state_);
}

bool Runtime::collect_garbage_when_grown_by(std::size_t bytes) noexcept {
    if (state_->collection_pauses > 0) return false;
    return collect_when_grown_by(*state_, bytes);
}

std::size_t Runtime::live_object_count() const noexcept {
    JSMemoryUsage usage{};
    JS_ComputeMemoryUsage(state_->rt, &usage);
    return static_cast<std::size_t>(usage.obj_count);
}

bool Runtime::memory_exhausted() const noexcept { return past_memory_limit(*state_); }

void Runtime::interrupt() noexcept { state_->interrupt_requested.store(true, std::memory_order_relaxed); }

Runtime::CancelScope::CancelScope(Runtime& runtime, std::shared_ptr<const std::atomic<bool>> token)
    : runtime_(runtime), previous_(std::exchange(runtime.state_->cancel_token, std::move(token))) {}

Runtime::CancelScope::~CancelScope() { runtime_.state_->cancel_token = std::move(previous_); }

void Runtime::update_stack_top() noexcept { JS_UpdateStackTop(state_->rt); }

bool Runtime::has_pending_jobs() const noexcept { return JS_IsJobPending(state_->rt) != 0; }

std::size_t Runtime::run_pending_jobs() {
    std::size_t count = 0;
    JSContext* ctx = nullptr;
    while (true) {
        while (JS_IsJobPending(state_->rt)) {
            int rc = JS_ExecutePendingJob(state_->rt, &ctx);
            ++count;
            if (rc < 0 && ctx) {
                Value error = Value::adopt(ctx, JS_GetException(ctx));
                if (auto context = Context::from(ctx)) {
                    context.report_error(error);
                } else {
                    orvane::log::warn(kRuntimeLogTarget, "promise job of a released context threw: {}",
                                      detail::describe_value(error));
                }
            }
        }
        // Rejections still unhandled once the queue is empty are reported,
        // as a browser does; reporting runs no script, so one pass suffices.
        if (state_->unhandled_rejections.empty()) break;
        auto rejections = std::move(state_->unhandled_rejections);
        state_->unhandled_rejections.clear();
        for (auto& [promise, reason] : rejections) {
            if (auto context = Context::from(promise.js_context()))
                context.report_error(reason, "Uncaught (in promise)");
        }
        if (!JS_IsJobPending(state_->rt)) break;
    }
    return count;
}

std::size_t Runtime::run_one() {
    auto& io = *state_->io;
    if (io.stopped()) io.restart();
    std::size_t ran = io.run_one();
    run_pending_jobs();
    return ran;
}

std::size_t Runtime::poll() {
    auto& io = *state_->io;
    if (io.stopped()) io.restart();
    std::size_t total = 0;
    run_pending_jobs();
    while (io.poll_one() > 0) {
        ++total;
        run_pending_jobs();
    }
    return total;
}

std::size_t Runtime::run_for(std::chrono::milliseconds duration) {
    auto& io = *state_->io;
    auto deadline = detail::Clock::now() + duration;
    std::size_t total = 0;
    run_pending_jobs();
    while (detail::Clock::now() < deadline) {
        if (io.stopped()) io.restart();
        std::size_t ran = io.run_one_until(deadline);
        run_pending_jobs();
        if (ran == 0 && io.stopped()) break;  // no work left
        total += ran;
    }
    return total;
}

bool Runtime::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto& io = *state_->io;
    auto deadline = detail::Clock::now() + timeout;
    run_pending_jobs();
    while (!done()) {
        if (detail::Clock::now() >= deadline) return false;
        if (io.stopped()) io.restart();
        std::size_t ran = io.run_one_until(deadline);
        run_pending_jobs();
        if (ran == 0 && io.stopped()) return done();
    }
    return true;
}

Result<Context> Runtime::new_context() {
    CollectionPause pause(*this);
    JSContext* ctx = JS_NewContext(state_->rt);
    if (!ctx) return std::unexpected(host_error(kCodeInternal, "cannot create a script context"));
    auto state = std::make_shared<detail::ContextState>(*state_, ctx);
    JS_SetContextOpaque(ctx, state.get());
    Context context(state);
    state->internals = Value::adopt(ctx, JS_NewObject(ctx));
    if (auto installed = detail::install_builtins(context); !installed)
        return std::unexpected(std::move(installed.error()));
    return context;
}

}  // namespace vesk
