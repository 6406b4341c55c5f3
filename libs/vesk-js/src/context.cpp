/*
 * Connects C++ host functions, classes and values to script contexts of the engine. Calls from
 * script enter through C trampolines, which find the ContextState, wrap the arguments as Values,
 * run the C++ callback and throw its Error as a script value. Context's methods go the other way:
 * they make values, run source or bytecode and return engine exceptions as Errors. Host objects
 * and functions sit in boxes that script objects own and the ContextState lists, so its destructor
 * can empty them before the engine's context goes. A deferred class is made on first use, by a
 * placeholder global or by a wrap.
 */
#include "vesk/context.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "state.h"
#include "vesk/limits.h"
#include "vesk/runtime.h"

extern "C" {
// Our engine additions: reading a script's bytecode with its atom table read
// once (third_party-patches).
JSAtom* JS_ReadObjectAtomTable(JSContext* ctx, const uint8_t* buf, size_t buf_len, uint32_t* pcount,
                               size_t* poffset);
// `atoms`, `atom_count` and `offset` have to be the results of JS_ReadObjectAtomTable for the same
// buffer; eval_static keeps them next to the bytecode.
JSValue JS_ReadObjectWithAtoms(JSContext* ctx, const uint8_t* buf, size_t buf_len, int flags, const JSAtom* atoms,
                               uint32_t atom_count, size_t offset);
// And defining a lazy function property by an atom held for the runtime.
int JS_DefineLazyFunctionProperty(JSContext* ctx, JSValueConst obj, JSAtom prop, const JSCFunctionListEntry* e);
}

namespace vesk {

// One host function shared by the whole process, made by new_lazy_function and never freed.
// entry.name points into `name`, and the engine and g_lazy_functions point at the object, so it
// must not be moved or deleted. The callable is const because all contexts share this one copy.
struct LazyFunction {
    std::string name;
    const SharedHostFunction function;
    // The engine's record of the property: the name, length, number and
    // attributes of a data property (writable, enumerable, configurable).
    JSCFunctionListEntry entry{};
};

namespace detail {

namespace {

// The ids are global to the process, while the classes behind them are registered again in each
// runtime by register_runtime_classes.
JSClassID g_host_object_class = 0;
JSClassID g_host_function_class = 0;
std::once_flag g_class_ids_once;

void allocate_class_ids() {
    // Runtimes may start on several threads at once; call_once keeps them from racing for the ids.
    std::call_once(g_class_ids_once, [] {
        JS_NewClassID(&g_host_object_class);
        JS_NewClassID(&g_host_function_class);
    });
}

void host_object_finalizer(JSRuntime*, JSValue value) {
    auto* box = static_cast<HostBox*>(JS_GetOpaque(value, g_host_object_class));
    // An instance whose construct callback failed, or has not yet returned, has no box.
    if (!box) return;
    // The owner is null once the context was torn down; its box list is gone then, and only the
    // emptied box is left to delete.
    if (box->owner) box->owner->host_boxes.erase(box);
    delete box;
}

void host_object_mark(JSRuntime* rt, JSValueConst value, JS_MarkFunc* mark_func) {
    auto* box = static_cast<HostBox*>(JS_GetOpaque(value, g_host_object_class));
    // `object` is empty after the context's teardown, when script can still hold the instance but
    // there is nothing left to trace.
    if (!box || !box->mark || !box->object) return;
    // Shared with C++ owners: its values are their roots, not this object's.
    // Another thread may take or drop a share between the two passes of one
    // collection; answering them differently would corrupt the counts.
    if (!box->gc_second_pass) box->gc_traced = box->object.use_count() == 1;
    // The cycle collector visits the children once to subtract reference counts and once to
    // restore them. The flag flips on each visit, so the answer taken on the first is used for
    // both: if use_count was 1 then, a share taken by another thread in between changes nothing.
    box->gc_second_pass = !box->gc_second_pass;
    if (box->gc_traced) box->mark(box->object.get(), GcMarker(rt, mark_func));
}

void host_function_finalizer(JSRuntime*, JSValue value) {
    auto* box = static_cast<HostFunctionBox*>(JS_GetOpaque(value, g_host_function_class));
    if (!box) return;
    if (box->owner) box->owner->host_functions.erase(box);
    delete box;
}

// The common path of both trampolines: it borrows the arguments as Values, calls the function and
// converts the outcome. The Context held here keeps the state alive until the callback has
// returned.
template <class Function>
JSValue call_host(JSContext* ctx, Function& function, JSValueConst this_val, int argc,
                  JSValueConst* argv, JSValueConst new_target) {
    Context context = Context::from(ctx);
    if (!context) return JS_ThrowInternalError(ctx, "context released");
    std::vector<Value> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(Value::borrow(ctx, argv[i]));
    CallInfo info{context, Value::borrow(ctx, this_val), args, Value::borrow(ctx, new_target)};
    // No C++ exception may unwind through the engine's C frames, so each one ends here as a script
    // InternalError. The "%s" keeps percent signs in a message from being read as a format.
    try {
        auto result = function(info);
        if (!result) return throw_error(ctx, result.error());
        // Handing a value to a context it was not made in is refused. A plain Value() has no
        // context and passes.
        if (result->js_context() && result->js_context() != ctx)
            return JS_ThrowInternalError(ctx, "host function returned a value of another context");
        return result->release();
    } catch (const std::exception& e) {
        return JS_ThrowInternalError(ctx, "%s", e.what());
    } catch (...) {
        return JS_ThrowInternalError(ctx, "host function failed");
    }
}

JSValue host_function_trampoline(JSContext* ctx, JSValueConst this_val, int argc,
                                 JSValueConst* argv, int, JSValue* data) {
    // data[0] is the holder object that new_function bound to this function; it owns the box and
    // lives as long as the function does.
    auto* box = static_cast<HostFunctionBox*>(JS_GetOpaque(data[0], g_host_function_class));
    if (!box) return JS_ThrowInternalError(ctx, "host function missing");
    // A function that outlived its context has an empty callable, moved out by the ContextState
    // destructor, so it must not be called.
    if (!box->owner) return JS_ThrowInternalError(ctx, "context released");
    return call_host(ctx, box->function, this_val, argc, argv, JS_UNDEFINED);
}

// The shared functions by their number, the engine's `magic` of the script
// function. Written once each, before any property names it.
constexpr std::size_t kMaxLazyFunctions = 32767;
// Static storage starts out null, which marks a number not handed out yet. The release store in
// new_lazy_function pairs with the acquire load below, so a thread that sees the pointer sees the
// filled object too.
std::array<std::atomic<const LazyFunction*>, kMaxLazyFunctions> g_lazy_functions{};

// Nothing here is tied to one context: the function is found by its number and the context comes
// from the call, so one engine record serves every runtime.
JSValue lazy_function_trampoline(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv,
                                 int magic) {
    const LazyFunction* function = magic >= 0 && static_cast<std::size_t>(magic) < kMaxLazyFunctions
                                       ? g_lazy_functions[static_cast<std::size_t>(magic)].load(std::memory_order_acquire)
                                       : nullptr;
    if (!function) return JS_ThrowInternalError(ctx, "host function missing");
    return call_host(ctx, function->function, this_val, argc, argv, JS_UNDEFINED);
}

// Removes the placeholder accessor of a deferred class's global while it is
// still there, else notes that the script took the global.
void clear_class_placeholder(JSContext* ctx, DeferredClass& entry) {
    // A class deferred without a global name has no placeholder to remove.
    if (entry.global.empty()) return;
    JSValue global = JS_GetGlobalObject(ctx);
    JSAtom atom = JS_NewAtomLen(ctx, entry.global.data(), entry.global.size());
    JSPropertyDescriptor desc;
    const int found = JS_GetOwnProperty(ctx, &desc, global, atom);
    // The exception of a failed lookup is dropped, and the global then counts as taken by the
    // script.
    if (found < 0) JS_FreeValue(ctx, JS_GetException(ctx));
    bool ours = false;
    if (found > 0) {
        // The placeholder is known by the identity of its getter; entry.getter is only compared,
        // never followed. A script that redefined the property has another getter or none.
        ours = (desc.flags & JS_PROP_GETSET) && JS_IsObject(desc.getter) &&
               JS_VALUE_GET_PTR(desc.getter) == entry.getter;
        // The descriptor came with a reference of its own to each of the three values.
        JS_FreeValue(ctx, desc.value);
        JS_FreeValue(ctx, desc.getter);
        JS_FreeValue(ctx, desc.setter);
    }
    if (ours) {
        JS_DeleteProperty(ctx, global, atom, 0);
    } else {
        // register_class_erased reads this and leaves the script's own value in place.
        entry.global_taken = true;
    }
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, global);
}

// Makes the deferred class at `index` unless it is made or being made.
Result<void> make_deferred_class(const Context& context, std::size_t index) {
    auto& entry = context.state().deferred_classes[index];
    if (!entry.make) return {};
    // The maker is cleared before it runs. Making the class comes back here through registration
    // and lookups, which then return at once instead of recursing. It also means that a maker runs
    // at most once, even if it fails. `entry` must not be used after the call, as making may grow
    // the vector.
    const ClassMaker make = std::exchange(entry.make, nullptr);
    clear_class_placeholder(context.js_context(), entry);
    return make(context);
}

// Makes the deferred class of `type`, if there is one still to be made.
Result<void> make_deferred_class(const Context& context, std::type_index type) {
    // A linear search is enough, since defer_class_erased lets a type in only once.
    const auto& deferred = context.state().deferred_classes;
    for (std::size_t i = 0; i < deferred.size(); ++i)
        if (deferred[i].type == type && deferred[i].make) return make_deferred_class(context, i);
    return {};
}

// The getter (magic bit 0 clear) and setter of a deferred class's global:
// makes the class, then reads or writes the real global.
JSValue deferred_class_access(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic) {
    Context context = Context::from(ctx);
    if (!context) return JS_ThrowInternalError(ctx, "context released");
    // The number packs index and direction: entry 5 has 10 for its getter and 11 for its setter,
    // and shifting either right by one gives 5 again.
    const auto index = static_cast<std::size_t>(magic >> 1);
    if (index >= context.state().deferred_classes.size()) return JS_ThrowInternalError(ctx, "unknown host class");
    // A copy: making the class may add entries.
    const std::string name = context.state().deferred_classes[index].global;
    if (auto made = make_deferred_class(context, index); !made) return throw_error(ctx, made.error());
    JSValue global = JS_GetGlobalObject(ctx);
    JSAtom atom = JS_NewAtomLen(ctx, name.data(), name.size());
    JSValue out = JS_UNDEFINED;
    // The placeholder is gone by now, so a read finds the real property and not this getter again.
    // A write defines a plain data property over whatever making the class put there; the define
    // consumes its value, so the borrowed argument is duplicated first.
    if ((magic & 1) == 0) {
        out = JS_GetProperty(ctx, global, atom);
    } else if (JS_DefinePropertyValue(ctx, global, atom, JS_DupValue(ctx, argc > 0 ? argv[0] : JS_UNDEFINED),
                                      JS_PROP_C_W_E) < 0) {
        out = JS_EXCEPTION;
    }
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, global);
    return out;
}

JSValue class_constructor(JSContext* ctx, JSValueConst new_target, int argc, JSValueConst* argv,
                          int magic) {
    auto* state = static_cast<ContextState*>(JS_GetContextOpaque(ctx));
    if (!state) return JS_ThrowInternalError(ctx, "context released");
    // The number is the class's place in `classes`, fixed at registration. Entries are only
    // appended until teardown, so it stays valid.
    if (magic < 0 || static_cast<std::size_t>(magic) >= state->classes.size())
        return JS_ThrowInternalError(ctx, "unknown host class");
    // The entries are held by unique_ptr, so this reference survives even when the callback
    // registers more classes and the vector grows.
    ClassEntry& entry = *state->classes[static_cast<std::size_t>(magic)];
    // The engine passes an undefined new_target when the function is called without `new`.
    if (JS_IsUndefined(new_target))
        return JS_ThrowTypeError(ctx, "Class constructor %s cannot be invoked without 'new'",
                                 entry.name.c_str());
    // Script cannot create such a class; its instances come from the host through wrap_erased.
    if (!entry.construct) return JS_ThrowTypeError(ctx, "Illegal constructor");

    // Taken from new_target, so an instance of a script class that extends this one gets the
    // subclass's prototype. If that property is not an object, the registered prototype stands in.
    JSValue proto = JS_GetPropertyStr(ctx, new_target, "prototype");
    if (JS_IsException(proto)) return proto;
    if (!JS_IsObject(proto)) {
        JS_FreeValue(ctx, proto);
        proto = entry.prototype.dup_raw();
    }
    Value owned_proto = Value::adopt(ctx, proto);

    Context context = Context::from(ctx);
    if (!context) return JS_ThrowInternalError(ctx, "context released");
    // The object exists before the callback runs, so the host object can keep
    // it (CallInfo::this_value); it carries no host object until then.
    JSValue raw_object = JS_NewObjectProtoClass(ctx, owned_proto.raw(), g_host_object_class);
    if (JS_IsException(raw_object)) return raw_object;
    Value object = Value::adopt(ctx, raw_object);
    std::vector<Value> args;
    for (int i = 0; i < argc; ++i) args.push_back(Value::borrow(ctx, argv[i]));
    CallInfo info{context, object, args, Value::borrow(ctx, new_target)};
    Result<std::shared_ptr<void>> made = std::unexpected(host_error(kCodeInternal, ""));
    try {
        made = entry.construct(info);
    } catch (const std::exception& e) {
        return JS_ThrowInternalError(ctx, "%s", e.what());
    }
    // On failure `object` is released without a box, a case the finalizer allows for.
    if (!made) return throw_error(ctx, made.error());
    // From here the box owns the host object and the state lists the box, so either finalization
    // or teardown drops it.
    JS_SetOpaque(object.raw(), new_host_box(*state, entry.type, std::move(*made), entry.mark));
    return object.release();
}

// Error names that error_value maps to the global constructor of the same name; others become a
// plain Error with an own `name`.
constexpr std::array<std::string_view, 7> kErrorClassNames = {
    "TypeError", "RangeError", "SyntaxError", "ReferenceError", "InternalError", "EvalError",
    "URIError"};

}  // namespace

JSClassID host_object_class_id() {
    // Allocating here makes the id valid whichever caller comes first, even before a runtime was
    // registered.
    allocate_class_ids();
    return g_host_object_class;
}

JSClassID host_function_class_id() {
    allocate_class_ids();
    return g_host_function_class;
}

// Must run for each runtime before a context in it makes host objects or functions. HostFunction
// has no gc_mark, so script values captured by a callback are invisible to the cycle collector; a
// cycle through them lasts until the ContextState destructor empties the function.
void register_runtime_classes(JSRuntime* rt) {
    allocate_class_ids();
    JSClassDef object_def{};
    object_def.class_name = "HostObject";
    object_def.finalizer = host_object_finalizer;
    object_def.gc_mark = host_object_mark;
    JS_NewClass(rt, g_host_object_class, &object_def);
    JSClassDef function_def{};
    function_def.class_name = "HostFunction";
    function_def.finalizer = host_function_finalizer;
    JS_NewClass(rt, g_host_function_class, &function_def);
}

// The box is owned by the script object it is attached to next. The owner's set is a plain list
// for teardown, and the finalizer takes the box out of it.
HostBox* new_host_box(ContextState& owner, std::type_index type, std::shared_ptr<void> object,
                      HostMarkFunction mark) {
    auto* box = new HostBox{type, std::move(object), mark, &owner};
    owner.host_boxes.insert(box);
    return box;
}

JSValue throw_error(JSContext* ctx, const Error& error) {
    Context context = Context::from(ctx);
    // Without a live context no error object can be built, so only the message survives.
    if (!context) return JS_ThrowInternalError(ctx, "%s", error.message.c_str());
    // JS_Throw takes over the reference. An Error that carries a value thrown in this same context
    // throws that very value again.
    return JS_Throw(ctx, context.error_value(error).release());
}

ContextState::~ContextState() {
    // Comes first: the steps below run callbacks and finalizers, and Context::from must now give
    // them nothing instead of a state that is half gone.
    JS_SetContextOpaque(ctx, nullptr);
    // Moved out before the loop, because an aborted wait can run code that touches the list.
    auto waits = std::move(awaits);
    for (auto& weak : waits)
        if (auto slot = weak.lock()) slot->abort(host_error(kCodeAbort, "context released"));
    if (runtime.timers) runtime.timers->cancel_all(*this);
    store.close();
    // Host objects go with their context even where script still holds
    // their instances; dropping one may finalize others, so the list is
    // taken first.
    std::vector<std::shared_ptr<void>> host_objects;
    host_objects.reserve(host_boxes.size());
    for (HostBox* box : std::exchange(host_boxes, {})) {
        // Tells the finalizer not to erase the box from a set that has been replaced. The box
        // itself stays until the script object goes.
        box->owner = nullptr;
        host_objects.push_back(std::move(box->object));
    }
    host_objects.clear();
    std::vector<HostFunction> functions;
    functions.reserve(host_functions.size());
    for (HostFunctionBox* box : std::exchange(host_functions, {})) {
        // Same scheme as for host objects: the callables are collected first, then destroyed
        // together while the engine's context still exists, since they may hold script values.
        box->owner = nullptr;
        functions.push_back(std::move(box->function));
    }
    functions.clear();
    classes.clear();
    placeholders.clear();
    performance_getters.clear();
    // Members are destroyed only after this body, which would be after JS_FreeContext. Each Value
    // the state holds therefore has to be dropped by hand before the last line.
    internals = Value();
    promise_then = Value();
    JS_FreeContext(ctx);
}

void free_static_atoms(JSRuntime* rt, StaticScript& script) {
    // Atoms belong to the runtime, so they are freed without a context. Resetting atoms_read makes
    // eval_static read the table anew before it uses the script again.
    for (JSAtom atom : script.atoms) JS_FreeAtomRT(rt, atom);
    script.atoms.clear();
    script.atoms_read = false;
}

}  // namespace detail

namespace {

// JS_GetException takes the pending exception and clears it, so call this only right after an
// engine call has failed.
Result<Value> pending_failure(JSContext* ctx) {
    return std::unexpected(thrown_error(Value::adopt(ctx, JS_GetException(ctx))));
}

// Runs the script function JS_ReadObject gave.
Result<Value> run_read_function(JSContext* ctx, JSValue function) {
    if (JS_IsException(function)) return pending_failure(ctx);
    // Serialized data can hold any kind of value, and only a script function may be run. The value
    // is freed here because JS_EvalFunction, which would consume it, is not reached.
    if (JS_VALUE_GET_TAG(function) != JS_TAG_FUNCTION_BYTECODE) {
        JS_FreeValue(ctx, function);
        return std::unexpected(host_error(kCodeInvalidData, "bytecode does not hold a script"));
    }
    JSValue out = JS_EvalFunction(ctx, function);  // takes the function
    if (JS_IsException(out)) return pending_failure(ctx);
    return Value::adopt(ctx, out);
}

// Integers of at least this magnitude are not all exact as numbers.
constexpr std::uint64_t kExactIntegerLimit = std::uint64_t{1} << 53;

Result<Value> json_refused(std::string_view what) {
    return std::unexpected(host_error(kCodeInvalidData, std::string(what)));
}

// A new engine value, or the engine's error (out of memory) when making it failed.
Result<Value> made_value(JSContext* ctx, JSValue value) {
    if (JS_IsException(value)) return pending_failure(ctx);
    return Value::adopt(ctx, value);
}

Result<Value> json_string_value(JSContext* ctx, std::string_view text) {
    if (!orvane::base::is_valid_utf8(text)) return json_refused("invalid UTF-8 in JSON text");
    return made_value(ctx, JS_NewStringLen(ctx, text.data(), text.size()));
}

// Builds the value as JSON.parse would, except that integers beyond the exact
// range of numbers become BigInts instead of the nearest double.
template <typename Json>
Result<Value> script_value_of_json(JSContext* ctx, const Json& json, int depth) {
    using Type = nlohmann::json::value_t;
    // The root has depth 0, and a value exactly at the limit is still accepted. The bound keeps
    // deep nesting from using up the native stack in this recursion.
    if (static_cast<std::size_t>(depth) > kMaxHostJsonDepth) return json_refused("JSON nested too deeply");
    switch (json.type()) {
    case Type::null:
        return Value::adopt(ctx, JS_NULL);
    case Type::boolean:
        return Value::adopt(ctx, JS_NewBool(ctx, json.template get<bool>()));
    case Type::number_integer: {
        const auto n = json.template get<std::int64_t>();
        // Negating in unsigned arithmetic also covers the smallest value: -2^63 gives 2^63, where
        // a signed negation would overflow.
        const auto magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        // 9007199254740991 stays a number, while 9007199254740992 and its negative become BigInts,
        // because from 2^53 on neighbouring integers share a double.
        return made_value(ctx, magnitude < kExactIntegerLimit ? JS_NewInt64(ctx, n) : JS_NewBigInt64(ctx, n));
    }
    case Type::number_unsigned: {
        const auto n = json.template get<std::uint64_t>();
        return made_value(ctx, n < kExactIntegerLimit ? JS_NewInt64(ctx, static_cast<std::int64_t>(n))
                                                      : JS_NewBigUint64(ctx, n));
    }
    case Type::number_float: {
        const auto d = json.template get<double>();
        return Value::adopt(ctx, std::isfinite(d) ? JS_NewFloat64(ctx, d) : JS_NULL);  // JSON has no NaN
    }
    case Type::string:
        return json_string_value(ctx, json.template get_ref<const std::string&>());
    case Type::array: {
        auto made = made_value(ctx, JS_NewArray(ctx));
        if (!made) return made;
        Value array = std::move(*made);
        std::uint32_t index = 0;
        for (const auto& element : json) {
            auto value = script_value_of_json(ctx, element, depth + 1);
            if (!value) return value;
            // A define, unlike a set, runs no setter found on the prototype chain. It consumes the
            // released value even when it fails, so there is nothing to free.
            if (JS_DefinePropertyValueUint32(ctx, array.raw(), index++, value->release(),
                                             JS_PROP_C_W_E | JS_PROP_THROW) < 0)
                return pending_failure(ctx);
        }
        return array;
    }
    case Type::object: {
        auto made = made_value(ctx, JS_NewObject(ctx));
        if (!made) return made;
        Value object = std::move(*made);
        for (const auto& [key, element] : json.items()) {
            // Keys pass the same check as string values before the engine sees them.
            if (!orvane::base::is_valid_utf8(key)) return json_refused("invalid UTF-8 in JSON text");
            auto value = script_value_of_json(ctx, element, depth + 1);
            if (!value) return value;
            // Defined, not assigned: a "__proto__" key is an own property, as in JSON.parse.
            if (auto defined = object.define(key, std::move(*value), JS_PROP_C_W_E); !defined)
                return std::unexpected(std::move(defined.error()));
        }
        return object;
    }
    case Type::binary: {
        // As its JSON text: {"bytes": [...], "subtype": ...}.
        std::string text = json.dump();
        return made_value(ctx, JS_ParseJSON(ctx, text.c_str(), text.size(), "<json>"));
    }
    case Type::discarded:
        break;
    }
    return json_refused("discarded JSON value");
}

}  // namespace

Result<void> PromiseCapability::resolve(const Value& value) const {
    // Promise resolving functions take effect once; a later resolve or reject on the same promise
    // changes nothing.
    Value args[] = {value};
    auto called = resolve_function.call(args);
    if (!called) return std::unexpected(std::move(called.error()));
    return {};
}

Result<void> PromiseCapability::reject(const Value& reason) const {
    Value args[] = {reason};
    auto called = reject_function.call(args);
    if (!called) return std::unexpected(std::move(called.error()));
    return {};
}

Result<void> PromiseCapability::reject(const Error& error) const {
    // The error object has to be built in the promise's own context, so a released context makes
    // the rejection fail.
    Context context = Context::from(promise.js_context());
    if (!context) return std::unexpected(host_error(kCodeAbort, "context released"));
    return reject(context.error_value(error));
}

Context Context::from(JSContext* ctx) {
    if (!ctx) return {};
    auto* state = static_cast<detail::ContextState*>(JS_GetContextOpaque(ctx));
    // The pointer is cleared at the start of the state's destructor, so code that runs during
    // teardown gets an empty Context.
    if (!state) return {};
    // The result owns a share of the state, which keeps the context from being destroyed while the
    // caller uses it.
    return Context(state->weak_from_this().lock());
}

Runtime& Context::runtime() const { return *state_->runtime.owner; }
JSContext* Context::js_context() const { return state_->ctx; }
TypeStore& Context::store() const { return state_->store; }

// JS_GetGlobalObject returns a new reference, so the Value adopts it; borrowing would leak one per
// call.
Value Context::global() const { return Value::adopt(state_->ctx, JS_GetGlobalObject(state_->ctx)); }
Value Context::undefined() const { return Value::adopt(state_->ctx, JS_UNDEFINED); }
Value Context::null() const { return Value::adopt(state_->ctx, JS_NULL); }
Value Context::boolean(bool flag) const { return Value::adopt(state_->ctx, JS_NewBool(state_->ctx, flag)); }
Value Context::number(double number) const {
    return Value::adopt(state_->ctx, JS_NewFloat64(state_->ctx, number));
}
Value Context::string(std::string_view utf8) const {
    return Value::adopt(state_->ctx, JS_NewStringLen(state_->ctx, utf8.data(), utf8.size()));
}
Value Context::new_object() const { return Value::adopt(state_->ctx, JS_NewObject(state_->ctx)); }
Value Context::new_array() const { return Value::adopt(state_->ctx, JS_NewArray(state_->ctx)); }

Value Context::bytes(std::span<const std::uint8_t> bytes) const {
    JSContext* ctx = state_->ctx;
    Value buffer = Value::adopt(ctx, JS_NewArrayBufferCopy(ctx, bytes.data(), bytes.size()));
    // There is no error channel here: if Uint8Array cannot be read or constructing it fails, the
    // caller gets undefined.
    auto ctor = global().get("Uint8Array");
    if (!ctor) return undefined();
    Value args[] = {buffer};
    auto made = ctor->construct(args);
    return made ? std::move(*made) : undefined();
}

Value Context::array_buffer(std::span<const std::uint8_t> bytes) const {
    return Value::adopt(state_->ctx, JS_NewArrayBufferCopy(state_->ctx, bytes.data(), bytes.size()));
}

Result<Value> Context::parse_json(std::string_view text) const {
    JSContext* ctx = state_->ctx;
    // The parser expects a zero byte after the text, which a string_view does not promise.
    std::string copy(text);
    JSValue out = JS_ParseJSON(ctx, copy.c_str(), copy.size(), "<json>");
    if (JS_IsException(out)) return pending_failure(ctx);
    return Value::adopt(ctx, out);
}

Result<Value> Context::from_json(const nlohmann::json& json) const {
    return script_value_of_json(state_->ctx, json, 0);
}

Result<Value> Context::from_json(const nlohmann::ordered_json& json) const {
    return script_value_of_json(state_->ctx, json, 0);
}

Result<Value> Context::eval(std::string_view source, const EvalOptions& options) const {
    JSContext* ctx = state_->ctx;
    std::string code(source);  // the engine reads one byte past the end
    std::string file(options.file_name);
    int flags = JS_EVAL_TYPE_GLOBAL | (options.strict ? JS_EVAL_FLAG_STRICT : 0);
    JSValue out = JS_Eval(ctx, code.c_str(), code.size(), file.c_str(), flags);
    if (JS_IsException(out)) return pending_failure(ctx);
    return Value::adopt(ctx, out);
}

Result<std::vector<std::uint8_t>> Context::compile(std::string_view source,
                                                   const EvalOptions& options) const {
    JSContext* ctx = state_->ctx;
    std::string code(source);
    std::string file(options.file_name);
    // The source is compiled but not run; the resulting function is only serialized and then
    // freed.
    int flags = JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY |
                (options.strict ? JS_EVAL_FLAG_STRICT : 0);
    JSValue function = JS_Eval(ctx, code.c_str(), code.size(), file.c_str(), flags);
    if (JS_IsException(function)) return std::unexpected(take_exception());
    std::size_t size = 0;
    std::uint8_t* bytes = JS_WriteObject(ctx, &size, function, JS_WRITE_OBJ_BYTECODE);
    JS_FreeValue(ctx, function);
    if (!bytes) return std::unexpected(take_exception());
    // The buffer comes from the engine's allocator, so it is copied out and returned with js_free.
    std::vector<std::uint8_t> out(bytes, bytes + size);
    js_free(ctx, bytes);
    // Serialized code starts with the engine's version byte. Each successful compile records it
    // for the runtime, and eval_bytecode relies on that.
    if (!out.empty()) state_->runtime.bytecode_version = out.front();
    return out;
}

Result<Value> Context::eval_bytecode(const VerifiedBytecode& bytecode) const {
    auto bytes = bytecode.bytes();
    if (bytes.empty()) return std::unexpected(host_error(kCodeInvalidData, "empty bytecode"));
    auto& version = state_->runtime.bytecode_version;
    if (!version) {
        // Compiled only for its side effect: compile fills in bytecode_version, which `version`
        // refers to. The script "0" is never run.
        if (auto probe = compile("0"); !probe || probe->empty())
            return std::unexpected(host_error(kCodeInternal, "cannot learn the bytecode version"));
    }
    // Checked before reading, so bytecode from another engine version gives a clear NotSupported
    // error and not a failure inside the reader.
    if (bytes.front() != *version) {
        return std::unexpected(host_error(
            kCodeNotSupported, fmt::format("bytecode version {} does not match the engine's {}",
                                           bytes.front(), *version)));
    }
    return run_bytecode(bytes);
}

Result<Value> Context::eval_static(std::string_view source, const EvalOptions& options) const {
    auto& cache = state_->runtime.static_scripts;
    // The key is the address of the source, not its text, so a hit needs no hashing of the script.
    // The text must therefore stay unchanged at that address for the runtime's life; only a
    // different size is noticed. `options` count when the script is compiled and are ignored on a
    // hit.
    auto cached = cache.find(source.data());
    if (cached == cache.end() || cached->second.source_size != source.size()) {
        auto compiled = compile(source, options);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        // Must come before the entry is overwritten: replacing it would lose the only record of
        // the atom references it holds.
        if (cached != cache.end()) detail::free_static_atoms(state_->runtime.rt, cached->second);
        detail::StaticScript fresh;
        fresh.source_size = source.size();
        fresh.bytecode = std::move(*compiled);
        cached = cache.insert_or_assign(source.data(), std::move(fresh)).first;
    }
    // This runtime wrote these bytes itself: no copy, no checks.
    auto& script = cached->second;
    JSContext* ctx = state_->ctx;
    // The atoms belong to the runtime, so contexts that run the same script later reuse the table
    // read by the first one.
    if (!script.atoms_read) {
        script.atoms_read = true;
        std::uint32_t count = 0;
        JSAtom* atoms = JS_ReadObjectAtomTable(ctx, script.bytecode.data(), script.bytecode.size(), &count,
                                               &script.object_offset);
        if (!atoms) return pending_failure(ctx);
        // Copying the numbers moves the atom references to script.atoms, which holds them until
        // free_static_atoms. Only the engine's array is freed below.
        script.atoms.assign(atoms, atoms + count);
        js_free(ctx, atoms);
    }
    return run_read_function(ctx, JS_ReadObjectWithAtoms(ctx, script.bytecode.data(), script.bytecode.size(),
                                                         JS_READ_OBJ_BYTECODE, script.atoms.data(),
                                                         static_cast<std::uint32_t>(script.atoms.size()),
                                                         script.object_offset));
}

Result<Value> Context::run_bytecode(std::span<const std::uint8_t> bytes) const {
    JSContext* ctx = state_->ctx;
    return run_read_function(ctx, JS_ReadObject(ctx, bytes.data(), bytes.size(), JS_READ_OBJ_BYTECODE));
}

Value Context::new_function(std::string_view name, int length, HostFunction function) const {
    JSContext* ctx = state_->ctx;
    // A script object that exists just to own the box, so that garbage collecting the function
    // also frees the C++ callable.
    JSValue holder = JS_NewObjectClass(ctx, static_cast<int>(detail::host_function_class_id()));
    auto* box = new detail::HostFunctionBox{std::move(function), state_.get()};
    // Listed so that the context's teardown can empty the callable even while script still holds
    // the function.
    state_->host_functions.insert(box);
    JS_SetOpaque(holder, box);
    // The new function takes its own reference to the holder, so the local one is released right
    // after.
    JSValue out = JS_NewCFunctionData(ctx, detail::host_function_trampoline, length, 0, 1, &holder);
    JS_FreeValue(ctx, holder);
    // Configurable but neither writable nor enumerable, like the `name` of built-in functions.
    JS_DefinePropertyValueStr(ctx, out, "name", JS_NewStringLen(ctx, name.data(), name.size()),
                              JS_PROP_CONFIGURABLE);
    return Value::adopt(ctx, out);
}

const LazyFunction* new_lazy_function(std::string name, int length, SharedHostFunction function) {
    static std::mutex mutex;
    static std::size_t count = 0;
    // Covers `count` and the choice of a slot, as contexts on several threads may make functions
    // at once.
    std::lock_guard lock(mutex);
    // The largest number handed out is 32766, which fits the engine's signed 16-bit `magic`.
    if (count >= detail::kMaxLazyFunctions) return nullptr;
    auto* made = new LazyFunction{std::move(name), std::move(function)};
    // Taken only after `name` has reached its final place; moving a short string would leave the
    // pointer dangling.
    made->entry.name = made->name.c_str();
    made->entry.prop_flags = JS_PROP_C_W_E;
    made->entry.def_type = JS_DEF_CFUNC;
    made->entry.magic = static_cast<std::int16_t>(count);
    // The engine's field is one byte wide: a length of 300 is stored as 255, and -1 as 0.
    made->entry.u.func.length = static_cast<std::uint8_t>(std::clamp(length, 0, 255));
    made->entry.u.func.cproto = JS_CFUNC_generic_magic;
    made->entry.u.func.cfunc.generic_magic = detail::lazy_function_trampoline;
    // Stored before the pointer is returned, so no property can refer to a number whose slot is
    // still null.
    detail::g_lazy_functions[count++].store(made, std::memory_order_release);
    return made;
}

std::string_view lazy_function_name(const LazyFunction& function) { return function.name; }

// The clamped length from the engine's record, which may differ from the one passed to
// new_lazy_function.
int lazy_function_length(const LazyFunction& function) { return function.entry.u.func.length; }

Result<void> Context::define_lazy_function(const Value& target, const LazyFunction& function) const {
    JSContext* ctx = state_->ctx;
    if (!target.is_object()) return std::unexpected(host_error(kCodeInvalidArg, "not an object"));
    // The name's atom is made once per runtime and held until it goes.
    auto& atoms = state_->runtime.lazy_function_atoms;
    const auto number = static_cast<std::size_t>(function.entry.magic);
    // The index is the process-wide number, so there can be gaps. If this runtime first uses
    // function 7, the vector grows to 8 entries and the others stay JS_ATOM_NULL until they are
    // needed.
    if (atoms.size() <= number) atoms.resize(number + 1, JS_ATOM_NULL);
    if (atoms[number] == JS_ATOM_NULL) {
        atoms[number] = JS_NewAtomLen(ctx, function.name.data(), function.name.size());
        if (atoms[number] == JS_ATOM_NULL) return std::unexpected(take_exception());
    }
    const JSAtom atom = atoms[number];
    // Without a descriptor the engine only says whether the property exists, so no values come
    // back to be freed.
    const int existing = JS_GetOwnProperty(ctx, nullptr, target.raw(), atom);
    if (existing < 0) return std::unexpected(take_exception());
    const int extensible = existing == 0 ? JS_IsExtensible(ctx, target.raw()) : 0;
    if (extensible < 0) return std::unexpected(take_exception());
    // The lazy record is used only to add a new property to an extensible object. In the other
    // cases an ordinary function is made and set; it may capture `function` by reference because a
    // LazyFunction is never freed.
    if (existing || !extensible) {
        // As set would: replace it, or fail as the object refuses.
        return target.set(function.name,
                          new_function(function.name, function.entry.u.func.length,
                                       [&function](const CallInfo& call) { return function.function(call); }));
    }
    if (JS_DefineLazyFunctionProperty(ctx, target.raw(), atom, &function.entry) < 0)
        return std::unexpected(take_exception());
    return {};
}

Error missing_arguments_error(int expected, std::size_t got) {
    Error error = host_error(kCodeInvalidArg, fmt::format("{} arguments required, but {} found", expected, got),
                             nlohmann::ordered_json{{"expected", expected}, {"got", got}});
    // With this name error_value builds a real TypeError, so script can test it with instanceof.
    error.name = "TypeError";
    return error;
}

HostFunction with_arity_check(int length, HostFunction function) {
    // Without required arguments there is nothing to check, so the function is returned unwrapped.
    if (length <= 0) return function;
    return [length, function = std::move(function)](const CallInfo& call) mutable -> Result<Value> {
        // Only the count matters. With a length of 2, f(1) fails with "2 arguments required, but 1
        // found", while f(undefined, undefined) and calls with extra arguments go through.
        if (call.args.size() < static_cast<std::size_t>(length))
            return std::unexpected(missing_arguments_error(length, call.args.size()));
        return function(call);
    };
}

Result<void> Context::set_global(std::string_view name, Value value) const {
    return global().set(name, std::move(value));
}

Result<void> Context::set_global_function(std::string_view name, int length,
                                          HostFunction function) const {
    return set_global(name, new_function(name, length, std::move(function)));
}

Result<Value> Context::register_class_erased(ErasedClass shape) const {
    JSContext* ctx = state_->ctx;
    // A repeated installation into the same context keeps the first class.
    for (const auto& entry : state_->classes) {
        if (entry->type == shape.type) return entry->constructor;
    }
    bool global_taken = false;
    for (auto& deferred : state_->deferred_classes) {
        if (deferred.type != shape.type) continue;
        if (deferred.make) {
            // The class is being registered directly while its deferral was still pending. The
            // placeholder has to go, or set_global below would run its setter. When the deferred
            // maker itself got us here, `make` is already null and only global_taken is read.
            deferred.make = nullptr;
            detail::clear_class_placeholder(ctx, deferred);
        }
        global_taken = deferred.global_taken;
    }
    // The class number travels as the constructor's 16-bit magic, so 32766 is the last one used.
    if (state_->classes.size() >= 32767)
        return std::unexpected(host_error(kCodeInternal, "too many host classes"));
    Value prototype = new_object();
    for (auto& method : shape.methods) {
        Value function = new_function(method.name, method.length, std::move(method.function));
        // Writable and configurable but not enumerable, like the methods of a script class.
        auto defined = prototype.define(method.name, std::move(function),
                                        JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
        if (!defined) return std::unexpected(std::move(defined.error()));
    }
    for (auto& getter : shape.getters) {
        Value function = new_function("get " + getter.name, 0, std::move(getter.function));
        auto defined = prototype.define_getter(getter.name, std::move(function), JS_PROP_CONFIGURABLE);
        if (!defined) return std::unexpected(std::move(defined.error()));
    }
    // The place the push_back below will fill; nothing between the two may add a class. On an
    // early return no entry exists and the number is free again.
    int magic = static_cast<int>(state_->classes.size());
    JSValue ctor = JS_NewCFunctionMagic(ctx, detail::class_constructor, shape.name.c_str(),
                                        shape.length, JS_CFUNC_constructor_or_func_magic, magic);
    if (JS_IsException(ctor)) return pending_failure(ctx);
    Value constructor = Value::adopt(ctx, ctor);
    // Links constructor and prototype both ways. It has to precede the push_back, which moves
    // `prototype` away.
    JS_SetConstructor(ctx, constructor.raw(), prototype.raw());
    state_->classes.push_back(std::make_unique<detail::ClassEntry>(detail::ClassEntry{
        shape.type, shape.name, std::move(shape.construct), std::move(prototype), shape.mark, constructor}));
    // A script that replaced or deleted the placeholder keeps its own choice; the class is still
    // registered and can be wrapped.
    if (shape.global && !global_taken) {
        if (auto set = set_global(shape.name, constructor); !set) return std::unexpected(std::move(set.error()));
    }
    return constructor;
}

Result<void> Context::defer_class_erased(std::type_index type, std::string_view global, ClassMaker make) const {
    // A class already made or already deferred makes this a no-op, so the first maker for a type
    // is the one that stays.
    for (const auto& entry : state_->classes)
        if (entry->type == type) return {};
    auto& deferred = state_->deferred_classes;
    for (const auto& entry : deferred)
        if (entry.type == type) return {};
    if (!make) return std::unexpected(host_error(kCodeInvalidArg, "a deferred class needs its maker"));
    // The index shares a 16-bit number with the getter/setter bit: the last index, 16382, gives
    // 32764 and 32765, which still fit.
    if (deferred.size() >= 16383) return std::unexpected(host_error(kCodeInternal, "too many host classes"));
    detail::DeferredClass entry{type, std::string(global), make};
    if (!global.empty()) {
        JSContext* ctx = state_->ctx;
        // Uses the place that the push_back at the end will fill, so nothing in between may add a
        // deferred class.
        const int magic = static_cast<int>(deferred.size()) << 1;
        Value getter = Value::adopt(ctx, JS_NewCFunctionMagic(ctx, detail::deferred_class_access, "", 0,
                                                              JS_CFUNC_generic_magic, magic));
        Value setter = Value::adopt(ctx, JS_NewCFunctionMagic(ctx, detail::deferred_class_access, "", 1,
                                                              JS_CFUNC_generic_magic, magic | 1));
        if (JS_IsException(getter.raw()) || JS_IsException(setter.raw())) return std::unexpected(take_exception());
        // Kept as an identity for clear_class_placeholder and not as a reference; the property
        // itself keeps the getter alive.
        entry.getter = JS_VALUE_GET_PTR(getter.raw());
        JSValue object = JS_GetGlobalObject(ctx);
        JSAtom atom = JS_NewAtomLen(ctx, global.data(), global.size());
        // Enumerable like the constructor global it stands for.
        const int defined = JS_DefinePropertyGetSet(ctx, object, atom, getter.dup_raw(), setter.dup_raw(),
                                                    JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
        JS_FreeAtom(ctx, atom);
        JS_FreeValue(ctx, object);
        if (defined < 0) return std::unexpected(take_exception());
    }
    // Added only once the placeholder is in place, so a failed define leaves no entry behind.
    deferred.push_back(std::move(entry));
    return {};
}

Result<Value> Context::wrap_erased(std::type_index type, std::shared_ptr<void> object) const {
    JSContext* ctx = state_->ctx;
    // May register the class, so it has to run before the search through `classes`.
    if (auto made = detail::make_deferred_class(*this, type); !made) return std::unexpected(std::move(made.error()));
    for (const auto& entry : state_->classes) {
        if (entry->type != type) continue;
        // The object is made straight from the registered prototype, without the class's construct
        // callback. Each wrap gives a new script object, even for a host object that was wrapped
        // before.
        JSValue out = JS_NewObjectProtoClass(ctx, entry->prototype.raw(),
                                             detail::host_object_class_id());
        if (JS_IsException(out)) return pending_failure(ctx);
        JS_SetOpaque(out, detail::new_host_box(*state_, type, std::move(object), entry->mark));
        return Value::adopt(ctx, out);
    }
    return std::unexpected(host_error(kCodeInvalidArg, "class not registered in this context"));
}

std::shared_ptr<void> Context::unwrap_erased(std::type_index type, const Value& value) const {
    // All host classes share one engine class, so the id only proves that this is a host object;
    // the comparison with `type` tells which. It is exact, so asking for a base class of the
    // wrapped type gives null.
    auto* box = static_cast<detail::HostBox*>(JS_GetOpaque(value.raw(), detail::host_object_class_id()));
    if (!box || box->type != type) return nullptr;
    // The caller gets a share of its own, which keeps the object alive even if script drops the
    // instance meanwhile.
    return box->object;
}

std::optional<ClassRecord> Context::class_record_erased(std::type_index type) const {
    // A class that cannot be made is not registered.
    if (auto made = detail::make_deferred_class(*this, type); !made) return std::nullopt;
    for (const auto& entry : state_->classes) {
        if (entry->type == type) return ClassRecord{entry->constructor, entry->prototype};
    }
    return std::nullopt;
}

Result<PromiseCapability> Context::new_promise() const {
    JSContext* ctx = state_->ctx;
    JSValue functions[2];
    JSValue promise = JS_NewPromiseCapability(ctx, functions);
    if (JS_IsException(promise)) return std::unexpected(take_exception());
    // The engine fills the array with the resolve function first and the reject function second,
    // each an owned reference.
    return PromiseCapability{Value::adopt(ctx, promise), Value::adopt(ctx, functions[0]),
                             Value::adopt(ctx, functions[1])};
}

void Context::when_settled(const Value& value, SettledCallback callback) const {
    // Both reactions and the error paths below share this one slot, so the callback runs at most
    // once.
    auto slot = std::make_shared<SettledCallback>(std::move(callback));
    auto deliver = [slot](Result<Value> outcome) {
        if (!*slot) return;
        // Moved out and cleared before the call, so a delivery that happens inside the callback
        // finds the slot empty.
        auto callback = std::move(*slot);
        *slot = nullptr;
        callback(std::move(outcome));
    };
    auto capability = new_promise();
    if (!capability) {
        deliver(std::unexpected(std::move(capability.error())));
        return;
    }
    Value on_fulfilled = new_function("", 1, [deliver](const CallInfo& call) -> Result<Value> {
        deliver(call.arg(0));
        return Value();
    });
    Value on_rejected = new_function("", 1, [deliver](const CallInfo& call) -> Result<Value> {
        // A rejection reason can be any script value; it is turned into an Error, so callers
        // handle rejections and engine failures alike.
        deliver(std::unexpected(thrown_error(call.arg(0))));
        return Value();
    });
    // A resolved promise adopts `value` (promise or thenable) and reacts in a job.
    if (auto resolved = capability->resolve(value); !resolved) {
        deliver(std::unexpected(std::move(resolved.error())));
        return;
    }
    Value args[] = {on_fulfilled, on_rejected};
    // Calls the `then` held by the state with the new promise as `this`, and does not look it up
    // on the promise.
    auto then = state_->promise_then.call(args, capability->promise);
    if (!then) deliver(std::unexpected(std::move(then.error())));
}

Value Context::error_value(const Error& error) const {
    // Script catches the same object it threw, with its identity and own properties intact. A
    // value from another context cannot be used here, so the error is rebuilt from its parts.
    if (error.kind == ErrorKind::Thrown && error.thrown.js_context() == state_->ctx) return error.thrown;
    JSContext* ctx = state_->ctx;
    std::string_view class_name = "Error";
    for (auto name : detail::kErrorClassNames)
        if (error.name == name) class_name = name;
    Value out;
    // A script may have replaced or removed the global class, so each step is checked and the
    // engine's own error object serves as the fallback.
    if (auto ctor = global().get(class_name); ctor && ctor->is_function()) {
        Value args[] = {string(error.message)};
        if (auto made = ctor->construct(args)) out = std::move(*made);
    }
    if (!out.is_object()) {
        out = Value::adopt(ctx, JS_NewError(ctx));
        (void)out.define("message", string(error.message), JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    }
    // A name without a class of its own, such as "AbortError", gives an Error object whose own
    // `name` says AbortError.
    if (!error.name.empty() && error.name != "Error")
        (void)out.define("name", string(error.name), JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    // Not enumerable: a script's Object.keys of the error lists `data` only.
    if (!error.code.empty())
        (void)out.define("code", string(error.code), JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    if (error.data) {
        // Data that cannot be converted, for example because it is nested too deeply, is left out
        // and the error is still returned.
        if (auto data = from_json(*error.data))
            (void)out.define("data", std::move(*data),
                             JS_PROP_WRITABLE | JS_PROP_ENUMERABLE | JS_PROP_CONFIGURABLE);
    }
    return out;
}

// Clears the engine's pending exception as it takes it, so call it once, directly after the call
// that failed.
Error Context::take_exception() const {
    return thrown_error(Value::adopt(state_->ctx, JS_GetException(state_->ctx)));
}

void Context::report_error(const Value& error, std::string_view prefix) const {
    // Goes straight to the log without running the script's console object, which also makes it
    // usable for errors no script will catch.
    std::string text = detail::describe_value(error);
    detail::log_console(state_.get(), orvane::log::Level::Error, prefix.empty() ? text : fmt::format("{} {}", prefix, text));
}

void Context::set_console_identity(std::optional<ConsoleIdentity> identity) const {
    state_->console = std::move(identity);
}

std::optional<ConsoleIdentity> Context::console_identity() const { return state_->console; }

std::size_t Context::clear_timers() const { return state_->runtime.timers->cancel_all(*state_); }

std::size_t Context::pending_timers() const { return state_->timers.size(); }

}  // namespace vesk
