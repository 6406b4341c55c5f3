#pragma once
// Context: one script context (its own global object and built-ins) on a
// Runtime, with a type-keyed store for host objects, host functions and host
// classes, script evaluation, promises, modules, console identity and timers.
//
// Threads: everything here runs on the thread of the context's Runtime (the
// worker thread); a context is never touched from another thread.
//
// Handles: Context is a cheap, copyable handle. The context's services (its
// timers, its type-keyed store, its host classes) live until the last handle
// is released; at that moment its timers are cancelled and its store is
// cleared (newest object first). Script values that still exist (Values, jobs
// queued in the runtime) keep the engine's context readable, but host
// functions called after the release throw an InternalError "context
// released".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include "quickjs.h"

#include "vesk/type_store.h"
#include "vesk/value.h"

namespace vesk {

class Runtime;
class Context;

namespace detail {
class ContextState;
}

// The labels of a context's console output: the mini-app's id and the scope
// word (orvane::log::kLogicScope "appservice" tags the output as mini-app
// logic). Without an identity, console output is logged untagged (Native).
struct ConsoleIdentity {
    std::string app_id;
    std::string scope;
};

// What a host function receives. `args` holds exactly the arguments given.
struct CallInfo {
    Context& context;
    Value this_value;
    std::span<const Value> args;
    // The `new.target` of a constructor call, else undefined.
    Value new_target;

    // The argument at `index`, or undefined when fewer were given.
    Value arg(std::size_t index) const { return index < args.size() ? args[index] : Value(); }

    // The host object behind `this` when it is an instance of T's host
    // class (see Context::register_class), else null.
    template <typename T>
    std::shared_ptr<T> this_object() const;
};

// Reports the script values a host object keeps to the engine's collector
// (see HostClass). Worker thread only, during a collection.
class GcMarker {
public:
    GcMarker(JSRuntime* rt, JS_MarkFunc* mark) noexcept : rt_(rt), mark_(mark) {}
    void operator()(const Value& value) const noexcept {
        if (value.js_context()) JS_MarkValue(rt_, value.raw(), mark_);
    }

private:
    JSRuntime* rt_;
    JS_MarkFunc* mark_;
};

// A host type whose records keep script values and report them.
template <typename T>
concept GcTraced = requires(const T& object, const GcMarker& mark) { object.gc_mark(mark); };

// A host function: its result is returned to the script; an Error is thrown
// into the script (see Error in value.h for how it is represented there).
// A C++ exception escaping it is thrown into the script as an InternalError
// with the exception's text.
using HostFunction = std::move_only_function<Result<Value>(const CallInfo&)>;

// A host function that every context of the process shares, called on any
// runtime's thread, possibly at once.
using SharedHostFunction = std::function<Result<Value>(const CallInfo&)>;

// One shared function named for its property (see Context::define_lazy_function).
// It lives for the rest of the process: the properties refer to it.
struct LazyFunction;

// A new shared function `name` with `length`, or null once the process made
// 32,767 of them.
const LazyFunction* new_lazy_function(std::string name, int length, SharedHostFunction function);
std::string_view lazy_function_name(const LazyFunction& function);
int lazy_function_length(const LazyFunction& function);

struct HostMethod {
    std::string name;
    int length = 0;  // the function's `length`
    HostFunction function;
};

// A read-only accessor on a host class's prototype: `function` runs with the
// instance (or whatever the script applied the getter to) as `this`.
struct HostGetter {
    std::string name;
    HostFunction function;
};

// The TypeError of a call with fewer arguments than the function declares:
// code E_INVALID_ARG, "{expected} arguments required, but {got} found", data
// {"expected": expected, "got": got}.
Error missing_arguments_error(int expected, std::size_t got);

// `function` behind the argument-count check: a call passing fewer than
// `length` arguments fails with missing_arguments_error before `function`
// runs; a length of 0 or less accepts any count.
HostFunction with_arity_check(int length, HostFunction function);

// A host class: a script constructor `name` whose instances carry a
// std::shared_ptr<T>, with host methods on its prototype. The constructor
// callback builds the host object for `new Name(...)` (new_target is set;
// subclasses written in script work). Its CallInfo::this_value is the new
// script object, already made with the right prototype but not yet carrying
// the host object (this_object<T>() is null there); the host object may keep
// it, and must then drop it itself (a kept object keeps itself alive: the
// engine cannot see that reference). An empty callback makes `new Name()`
// throw TypeError "Illegal constructor" (instances then come only from
// Context::wrap); a callback that always returns its own Error does the same
// with that error. Calling the constructor without `new` throws TypeError.
//
// Script values a host object keeps (callbacks, the objects it serves) are
// strong references the engine cannot see, so a cycle through them would
// never be collected. A host type that keeps any defines
//     void gc_mark(const vesk::GcMarker& mark) const;
// calling `mark(value)` for each value it keeps. They are reported only while
// the instance holds the only reference to its host object: a host object
// that C++ code also owns keeps its values as roots until that code lets go.
// When the context is released, every instance drops its host object, so
// nothing a host object keeps outlives its context through an instance.
template <typename T>
struct HostClass {
    std::string name;
    int length = 0;
    std::move_only_function<Result<std::shared_ptr<T>>(const CallInfo&)> construct{};
    std::vector<HostMethod> methods{};
    // Accessors without setters, defined on the prototype after the methods.
    std::vector<HostGetter> getters{};
    // Whether the constructor is also the global `name`.
    bool global = true;
};

// Registers a class put off by Context::register_class_on_first_use.
using ClassMaker = Result<void> (*)(const Context&);

// A registered host class: its constructor and the prototype of instances it
// makes.
struct ClassRecord {
    Value constructor;
    Value prototype;
};

// When Context::enable_modules installs a module's scripts.
enum class ModuleLoading { Now, OnFirstUse };

struct EvalOptions {
    // Shown in stack traces and syntax errors.
    std::string_view file_name = "<eval>";
    // Evaluates as strict-mode code.
    bool strict = false;
};

// Engine bytecode that the caller has verified (it came from a package whose
// signature or digest was checked, or from compile() in this process).
//
// The engine's bytecode reader trusts its input completely: damaged or hostile
// bytes crash the process or corrupt memory. Never build one from bytes that
// have not been verified. The bytes are copied.
class VerifiedBytecode {
public:
    static VerifiedBytecode trust_verified(std::span<const std::uint8_t> bytes) {
        return VerifiedBytecode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    static VerifiedBytecode trust_verified(std::vector<std::uint8_t> bytes) {
        return VerifiedBytecode(std::move(bytes));
    }
    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    explicit VerifiedBytecode(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::vector<std::uint8_t> bytes_;
};

// A new promise with its resolving functions.
struct PromiseCapability {
    Value promise;
    Value resolve_function;
    Value reject_function;

    // Settle the promise; later calls do nothing. The reactions run when the
    // runtime drains its jobs.
    Result<void> resolve(const Value& value) const;
    Result<void> reject(const Value& reason) const;
    // Rejects with the script form of `error` (see Error in value.h).
    Result<void> reject(const Error& error) const;
};

// Receives the outcome of a settled value: its fulfilment value, or the
// rejection reason converted with thrown_error.
using SettledCallback = std::move_only_function<void(Result<Value>)>;

class Context {
public:
    // An empty handle (valid() false).
    Context() = default;

    // The handle of the context whose engine context is `ctx`; empty when
    // that context was released or was not made by this library.
    static Context from(JSContext* ctx);

    bool valid() const noexcept { return state_ != nullptr; }
    explicit operator bool() const noexcept { return valid(); }
    friend bool operator==(const Context& a, const Context& b) noexcept {
        return a.state_ == b.state_;
    }

    // Drops this handle (the context goes when the last handle goes).
    void release() noexcept { state_.reset(); }

    // The following calls need a valid handle.

    Runtime& runtime() const;
    JSContext* js_context() const;
    // Host objects of this context, one per type (see TypeStore). Stored
    // objects may hold Values of the context (they are released with it) but
    // not a Context handle of it.
    TypeStore& store() const;
    Value global() const;

    // New values of this context.
    Value undefined() const;
    Value null() const;
    Value boolean(bool flag) const;
    Value number(double number) const;
    Value string(std::string_view utf8) const;
    Value new_object() const;
    Value new_array() const;
    // A Uint8Array holding a copy of `bytes`.
    Value bytes(std::span<const std::uint8_t> bytes) const;
    // An ArrayBuffer (not shared) holding a copy of `bytes`.
    Value array_buffer(std::span<const std::uint8_t> bytes) const;
    // The script value of `json`, as JSON.parse of its text would give, except
    // that an integer of magnitude 2^53 or more becomes a BigInt (exact) and a
    // non-finite double null. Fails with E_INVALID_DATA for a string that is
    // not UTF-8, nesting deeper than 1000 or a discarded value.
    Result<Value> from_json(const nlohmann::json& json) const;
    // The same for ordered JSON: an object's members are defined in its order.
    Result<Value> from_json(const nlohmann::ordered_json& json) const;
    // JSON.parse(text); fails with the thrown SyntaxError.
    Result<Value> parse_json(std::string_view text) const;

    // Evaluates a classic script as global code and returns its completion
    // value, or the thrown error (syntax errors included). Top-level `var`
    // and function declarations become global properties. Promise jobs the
    // script queued run when the runtime drains them (Runtime::run_pending_jobs,
    // done after every task of the event loop).
    Result<Value> eval(std::string_view source, const EvalOptions& options = {}) const;
    // Compiles a classic script without running it and returns the engine's
    // bytecode for it (for eval_bytecode after storing it in a package).
    Result<std::vector<std::uint8_t>> compile(std::string_view source,
                                              const EvalOptions& options = {}) const;
    // Reads verified bytecode (see VerifiedBytecode) and runs it as global
    // code: its completion value, or the thrown error. Two cheap checks run
    // before the bytes are read: empty input fails with E_INVALID_DATA, and
    // bytes whose first byte is not this engine's bytecode version fail with
    // E_NOT_SUPPORTED. Bytes cut short fail with a thrown error; anything
    // else damaged is not detected (see VerifiedBytecode).
    Result<Value> eval_bytecode(const VerifiedBytecode& bytecode) const;
    // As eval, for the host's own script text that lives as long as the
    // process (a string literal; never text read or built at run time). The
    // first call on a runtime compiles it; later calls in any context of that
    // runtime run the kept bytecode and skip the parse. The text is known by
    // its address and length, and the bytecode keeps the first call's options.
    Result<Value> eval_static(std::string_view source, const EvalOptions& options = {}) const;

    // A script function named `name` that calls `function`. The function
    // reaches its context through CallInfo::context; it must not hold a
    // Context handle of its own context (nor Values it could reach through
    // its own script object), or the context is never released.
    Value new_function(std::string_view name, int length, HostFunction function) const;
    // target[function's name] = a script function calling `function`, as
    // `target.set(name, new_function(...))` does, except that the engine makes
    // the script function only when a script first reads the property, as it
    // does for its own built-ins; until then it costs the property alone. A
    // property already there, or an object that takes no new ones, gets the
    // function at once.
    Result<void> define_lazy_function(const Value& target, const LazyFunction& function) const;
    // globalThis[name] = value (writable, enumerable, configurable).
    Result<void> set_global(std::string_view name, Value value) const;
    Result<void> set_global_function(std::string_view name, int length,
                                     HostFunction function) const;

    // Registers host class T in this context and, when `shape.global`,
    // defines its constructor as the global `shape.name`; returns the
    // constructor. A second registration of T in the same context changes
    // nothing and returns the constructor registered first.
    template <typename T>
    Result<Value> register_class(HostClass<T> shape) const;
    // Registers T's class when it is first needed rather than now: at the
    // first wrap or class record of T, or the first read or write of the
    // global `global` (none when empty), `make` runs and registers it
    // (register_class). Until then the class costs an entry, and its global
    // an accessor. A registration of T meanwhile takes its place.
    template <typename T>
    Result<void> register_class_on_first_use(std::string_view global, ClassMaker make) const {
        return defer_class_erased(std::type_index(typeid(T)), global, make);
    }
    // A new instance of T's registered class carrying `object`; fails with
    // E_INVALID_ARG when T is not registered in this context.
    template <typename T>
    Result<Value> wrap(std::shared_ptr<T> object) const;
    // T's registered class, or none when T is not registered here.
    template <typename T>
    std::optional<ClassRecord> class_record() const {
        return class_record_erased(std::type_index(typeid(T)));
    }
    // The host object of `value` when it is an instance of T's class (made by
    // its constructor or by wrap), else null.
    template <typename T>
    std::shared_ptr<T> unwrap(const Value& value) const;

    Result<PromiseCapability> new_promise() const;
    // Calls `callback` once `value` settles (a value that is not a promise or
    // thenable counts as fulfilled; the callback still runs from a promise
    // job, never from inside this call). If the context goes away first the
    // callback is dropped without being called.
    void when_settled(const Value& value, SettledCallback callback) const;

    // The value that throwing `error` into a script would throw.
    Value error_value(const Error& error) const;
    // Takes the engine's pending exception as an Error (thrown_error rules).
    Error take_exception() const;
    // Logs an error that nothing caught (a throwing timer callback, event
    // listener or microtask) as console error output of this context:
    // "<prefix> <description>", where the description is the error's stack
    // with its "name: message" line for Error objects, else String(value).
    void report_error(const Value& error, std::string_view prefix = "Uncaught") const;

    // Enables runtime modules by name (see modules.h), each after the modules
    // it depends on; names already enabled are skipped. Every name is checked
    // before anything is enabled: an unknown name fails with E_INVALID_ARG
    // "unknown module: <name>", names whose module is not built into this
    // runtime fail with E_NOT_SUPPORTED "module not available: <names>" (all
    // of them, comma-separated, in the order given).
    //
    // With ModuleLoading::OnFirstUse, a module that defines globals is only
    // installed when a script first reads or writes one of them (or a module
    // that needs it is installed); until then each of its globals is a
    // configurable accessor. A global the application replaces or deletes
    // before that stays as the application left it. Setting up a context
    // costs little that way; a module that fails to initialize then throws at
    // that first use.
    Result<void> enable_modules(std::span<const std::string_view> names,
                                ModuleLoading loading = ModuleLoading::Now) const;
    Result<void> enable_modules(std::initializer_list<std::string_view> names,
                                ModuleLoading loading = ModuleLoading::Now) const {
        return enable_modules(std::span<const std::string_view>(names.begin(), names.size()), loading);
    }
    bool module_enabled(std::string_view name) const;

    // The console settings (see ConsoleIdentity); none clears them.
    void set_console_identity(std::optional<ConsoleIdentity> identity) const;
    std::optional<ConsoleIdentity> console_identity() const;

    // Cancels every pending setTimeout / setInterval of this context; none of
    // their callbacks runs afterwards. Returns how many were pending.
    std::size_t clear_timers() const;
    std::size_t pending_timers() const;

    explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
    detail::ContextState& state() const { return *state_; }

private:
    using MarkFunction = void (*)(const void* object, const GcMarker& mark);
    struct ErasedClass {
        std::type_index type;
        std::string name;
        int length;
        std::move_only_function<Result<std::shared_ptr<void>>(const CallInfo&)> construct;
        std::vector<HostMethod> methods;
        MarkFunction mark = nullptr;
        bool global = true;
        std::vector<HostGetter> getters{};
    };
    Result<Value> register_class_erased(ErasedClass shape) const;
    Result<Value> wrap_erased(std::type_index type, std::shared_ptr<void> object) const;
    std::shared_ptr<void> unwrap_erased(std::type_index type, const Value& value) const;
    std::optional<ClassRecord> class_record_erased(std::type_index type) const;
    Result<void> defer_class_erased(std::type_index type, std::string_view global, ClassMaker make) const;
    // Reads bytes already checked (or written by this runtime) and runs them.
    Result<Value> run_bytecode(std::span<const std::uint8_t> bytes) const;

    std::shared_ptr<detail::ContextState> state_;
};

template <typename T>
std::shared_ptr<T> CallInfo::this_object() const {
    return context.unwrap<T>(this_value);
}

template <typename T>
Result<Value> Context::register_class(HostClass<T> shape) const {
    ErasedClass erased{std::type_index(typeid(T)), std::move(shape.name), shape.length, nullptr,
                       std::move(shape.methods), nullptr, shape.global, std::move(shape.getters)};
    if constexpr (GcTraced<T>) {
        erased.mark = [](const void* object, const GcMarker& mark) { static_cast<const T*>(object)->gc_mark(mark); };
    }
    if (shape.construct) {
        erased.construct = [construct = std::move(shape.construct)](
                               const CallInfo& call) mutable -> Result<std::shared_ptr<void>> {
            auto made = construct(call);
            if (!made) return std::unexpected(std::move(made.error()));
            return std::shared_ptr<void>(std::move(*made));
        };
    }
    return register_class_erased(std::move(erased));
}

template <typename T>
Result<Value> Context::wrap(std::shared_ptr<T> object) const {
    return wrap_erased(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object)));
}

template <typename T>
std::shared_ptr<T> Context::unwrap(const Value& value) const {
    return std::static_pointer_cast<T>(unwrap_erased(std::type_index(typeid(T)), value));
}

}  // namespace vesk
