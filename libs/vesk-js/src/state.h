#pragma once
// Private state behind the Runtime and Context handles.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <orvane/log/log_record.h>

#include "vesk/context.h"
#include "vesk/runtime.h"

namespace vesk::detail {

using Clock = std::chrono::steady_clock;

class ContextState;

struct TimerKey {
    Clock::time_point due;
    std::uint64_t sequence;
    friend bool operator<(const TimerKey& a, const TimerKey& b) {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    }
};

struct TimerRecord {
    ContextState* owner;
    std::uint32_t id;
    Value callback;
    std::vector<Value> args;
    std::chrono::milliseconds interval;
    bool repeat;
    // How deeply timers set from timers' callbacks nest to reach this one.
    int nesting = 0;
};

// One queue per runtime, ordered by deadline and then by creation, driven by a
// single loop timer armed for the earliest deadline.
class TimerQueue {
public:
    explicit TimerQueue(asio::io_context& io)
        : wake_(std::make_unique<asio::steady_timer>(io)) {}

    std::uint32_t add(ContextState& owner, Value callback, std::vector<Value> args,
                      std::chrono::milliseconds delay, bool repeat);
    void cancel(ContextState& owner, std::uint32_t id);
    std::size_t cancel_all(ContextState& owner);
    // Drops every record without running it (runtime teardown).
    void clear();
    // Destroys the loop timer; must happen before the loop is destroyed.
    void shutdown();

private:
    void arm();
    void fire();

    std::unique_ptr<asio::steady_timer> wake_;
    std::optional<Clock::time_point> armed_for_;
    std::map<TimerKey, TimerRecord> queue_;
    std::uint64_t next_sequence_ = 1;
    bool firing_ = false;
};

// A C++ wait on a script promise; the context aborts it when it goes away.
class AwaitSlot {
public:
    virtual ~AwaitSlot() = default;
    virtual void abort(Error error) = 0;
};

// A static host script's bytecode, with the length of the text it came from.
struct StaticScript {
    std::size_t source_size = 0;
    std::vector<std::uint8_t> bytecode;
    // Its atom table, read by the first context that runs it and held until
    // the runtime goes, so later contexts skip it; where the object starts.
    std::vector<JSAtom> atoms;
    std::size_t object_offset = 0;
    bool atoms_read = false;
};

class RuntimeState {
public:
    Runtime* owner = nullptr;
    JSRuntime* rt = nullptr;
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<TimerQueue> timers;
    TypeStore store;
    std::atomic<bool> interrupt_requested{false};
    // The innermost Runtime::CancelScope's token (runtime thread only).
    std::shared_ptr<const std::atomic<bool>> cancel_token;
    std::size_t stack_limit = 0;
    // The engine's memory limit, and whether an allocation was refused for it
    // (runtime thread only).
    std::size_t memory_limit = 0;
    bool memory_exhausted = false;
    // What the allocator still grants past the limit to the error that ends
    // a script (runtime thread only).
    std::size_t ending_error_room = 0;
    // Set once the loop is being destroyed: completions can no longer be posted.
    bool loop_closing = false;
    // Rejected promises without a handler yet, reported after the job queue
    // drains unless a handler is attached by then.
    std::vector<std::pair<Value, Value>> unhandled_rejections;
    // Static host scripts (Context::eval_static) compiled once per runtime, by
    // the address of their text.
    std::unordered_map<const char*, StaticScript> static_scripts;
    // The name atoms of lazy functions defined here, by their number; held
    // until the runtime goes.
    std::vector<JSAtom> lazy_function_atoms;
    // The name atoms of module placeholders, by their number; held until the
    // runtime goes.
    std::unordered_map<int, JSAtom> placeholder_atoms;
    // The engine's bytecode version byte, learnt from its own output.
    std::optional<std::uint8_t> bytecode_version;
    // The engine's allocation counters (kept by our allocator) and the
    // collection pauses (Runtime::CollectionPause).
    JSMallocState* malloc_state = nullptr;
    std::size_t live_after_collection = 0;
    int collection_pauses = 0;
    // Values released on another thread (a host object's last owner was a
    // pool task), waiting for the loop; guarded by the late-release lock.
    std::vector<std::pair<JSContext*, JSValue>> late_releases;
    bool late_drain_posted = false;
};

// Whether the calling thread owns the engine runtime `rt` (made it and has
// not destroyed it yet).
bool owns_runtime_here(const JSRuntime* rt) noexcept;
// Releases a value of `ctx` (and the reference to `ctx` it holds) from a
// thread that does not own its runtime: on the runtime's loop later, in its
// teardown if that comes first, or not at all when the runtime is gone.
void release_late(JSContext* ctx, JSValue value) noexcept;
// Posts `task` to the loop of the engine runtime `rt` from any thread, unless
// the runtime is gone or going (false: `task` was dropped here, so it must
// hold no script value).
bool post_to_live_runtime(const JSRuntime* rt, std::move_only_function<void()> task);

using HostMarkFunction = void (*)(const void* object, const GcMarker& mark);

struct ClassEntry {
    std::type_index type;
    std::string name;
    std::move_only_function<Result<std::shared_ptr<void>>(const CallInfo&)> construct;
    Value prototype;
    HostMarkFunction mark = nullptr;
    Value constructor;
};

// A class registered when first needed (Context::register_class_on_first_use).
struct DeferredClass {
    std::type_index type;
    // The global that makes it when first read or written, or empty.
    std::string global;
    // Null once it is being made or was made.
    ClassMaker make = nullptr;
    // The global's placeholder getter, compared by identity only.
    const void* getter = nullptr;
    // The script replaced the placeholder global: the class leaves it alone.
    bool global_taken = false;
};

struct HostBox;
struct HostFunctionBox;

class ContextState : public std::enable_shared_from_this<ContextState> {
public:
    ContextState(RuntimeState& runtime, JSContext* ctx) : runtime(runtime), ctx(ctx) {}
    ~ContextState();

    RuntimeState& runtime;
    JSContext* ctx;
    TypeStore store;
    std::optional<ConsoleIdentity> console;
    std::vector<std::string> enabled_modules;
    // Enabled modules to be installed on first use, and the getters of their
    // placeholder properties.
    std::vector<std::string_view> pending_modules;
    std::vector<Value> placeholders;
    // The getters of the performance globals while they are accessors, and
    // whether their interfaces were made.
    std::vector<Value> performance_getters;
    bool performance_built = false;
    // Entries stay put while their constructor runs (it may register more).
    std::vector<std::unique_ptr<ClassEntry>> classes;
    // Never shrinks: a placeholder names its entry by place.
    std::vector<DeferredClass> deferred_classes;
    // Promise.prototype.then as the context was created.
    Value promise_then;
    // Hidden object handed to the embedded module scripts: native helpers.
    Value internals;

    // Timers of this context: id to its key in the runtime queue.
    std::unordered_map<std::uint32_t, TimerKey> timers;
    std::uint32_t next_timer_id = 1;
    std::vector<std::weak_ptr<AwaitSlot>> awaits;
    std::uint32_t running_timer = 0;
    bool running_timer_cancelled = false;
    // The nesting of the timer whose callback (and its microtasks) runs
    // now; 0 outside timers.
    int running_timer_nesting = 0;
    // Instances of host classes still alive; they drop their host objects
    // when the context goes.
    std::unordered_set<HostBox*> host_boxes;
    // Host functions still alive; what they captured goes with the context,
    // so a cycle through C++ (a captured value that reaches the function
    // again) cannot outlive it.
    std::unordered_set<HostFunctionBox*> host_functions;
};

// The class id of host-object instances (opaque: HostBox) and of host
// function holders, both registered in every runtime.
JSClassID host_object_class_id();
JSClassID host_function_class_id();
void register_runtime_classes(JSRuntime* rt);

struct HostBox {
    std::type_index type;
    std::shared_ptr<void> object;
    HostMarkFunction mark = nullptr;
    // The context that made the instance; null once it went.
    ContextState* owner = nullptr;
    // A collection marks each object twice (counts down, then back up); the
    // share count read in the first pass decides both.
    bool gc_second_pass = false;
    bool gc_traced = false;
};

struct HostFunctionBox {
    HostFunction function;
    // The context that made the function; null once it went.
    ContextState* owner = nullptr;
};

// A new instance's box, listed with its context.
HostBox* new_host_box(ContextState& owner, std::type_index type, std::shared_ptr<void> object,
                      HostMarkFunction mark);

// Throws `error` into the engine and returns the exception marker.
JSValue throw_error(JSContext* ctx, const Error& error);
// Lets go of the atoms a static script holds (before its runtime goes).
void free_static_atoms(JSRuntime* rt, StaticScript& script);

// Console output of a context (or untagged output when `state` is null).
void log_console(const ContextState* state, orvane::log::Level level, std::string_view text);

// One-line (multi-line for stacks) description of a value for logs.
std::string describe_value(const Value& value);

// The UTF-8 of a string value with lone surrogates replaced by U+FFFD (the
// web's USVString conversion); fails with the conversion's thrown error.
Result<std::string> usv_utf8(const Context& context, const Value& value);
// The bytes a typed array or DataView shows; empty for anything else.
std::span<std::uint8_t> typed_array_bytes(const Context& context, const Value& view);

// Module installers (each runs in the context's global scope).
Result<void> install_builtins(const Context& context);
Result<void> install_module(const Context& context, std::string_view name);

// A script half of the runtime: its source and the file name its errors show.
struct EmbeddedScript {
    std::string_view file;
    std::string_view source;
};
// Every script half the runtime evaluates, the built-in additions first.
std::span<const EmbeddedScript> embedded_scripts();

}  // namespace vesk::detail
