/*
 * Registers the script-visible classes with an engine context and carries events between native
 * code and script listeners. The constructors refuse direct calls, so instances come from native
 * code. A class method either runs a function in this file or goes to the operation named
 * "<class>.<name>", after a check that `this` is an instance of the class. Listeners live in an
 * instance's EventEmitter, which guards its lists with a mutex but calls script with the mutex
 * released. BorrowCell counts how many users share an instance and refuses conflicting use instead
 * of waiting.
 */
#include "orvane/logic/script_classes.h"

#include <algorithm>
#include <limits>

#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"

namespace orvane::logic {

namespace {

using surface::JSSurface;
using message_port::JSMessagePort;

vesk::Error illegal_constructor(std::string message) {
    return vesk::host_error("E_ILLEGAL_CONSTRUCTOR", std::move(message));
}

// The same function object.
bool same_object(const vesk::Value& a, const vesk::Value& b) {
    // The tags are compared first because the pointer part of a raw value is meaningful just for
    // heap values; two equal numbers, for example, never count as the same object.
    return JS_VALUE_GET_TAG(a.raw()) == JS_TAG_OBJECT && JS_VALUE_GET_TAG(b.raw()) == JS_TAG_OBJECT &&
           JS_VALUE_GET_PTR(a.raw()) == JS_VALUE_GET_PTR(b.raw());
}

// A function argument, or the object conversion's TypeError.
vesk::Result<vesk::Value> listener_argument(const vesk::Value& value) {
    // The conversion's code and message are kept, and the error is rebuilt so that script sees it
    // under the name TypeError.
    auto function = convert_function(value);
    if (function) return *function;
    vesk::Error error = vesk::host_error(function.error().code, function.error().message);
    error.name = "TypeError";
    return std::unexpected(std::move(error));
}

// A script function that removes `listener` from `event` of `instance`.
template <typename T>
vesk::Value unsubscribe_function(const vesk::Context& context, vesk::Value instance, std::string event,
                                 vesk::Value listener) {
    // The function carries the instance and the listener with it and looks the instance up again
    // on each call. A second call finds no matching entry and still returns undefined.
    return context.new_function(
        "", 0,
        [instance = std::move(instance), event = std::move(event),
         listener = std::move(listener)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto record = instance_from_value<T>(call.context, instance);
            if (!record) return std::unexpected(std::move(record.error()));
            record.value()->emitter->remove(event, listener);
            return call.context.undefined();
        });
}

vesk::Result<vesk::Value> surface_on_close(const vesk::CallInfo& call) {
    // Here the listener is checked before the receiver, as add_surface_listener does it in that
    // order; port_on_message checks the receiver first.
    return add_surface_listener(call.context, call.this_value, "close", call.arg(0));
}

vesk::Result<vesk::Value> port_on_message(const vesk::CallInfo& call) {
    auto port = this_instance<JSMessagePort>(call);
    if (!port) return std::unexpected(std::move(port.error()));
    auto listener = listener_argument(call.arg(0));
    if (!listener) return std::unexpected(std::move(listener.error()));
    // The unsubscribe function is made after the add has succeeded, so a port at its listener
    // limit yields an error and no function.
    if (auto added = port.value()->emitter->add("message", *listener); !added)
        return std::unexpected(std::move(added.error()));
    return unsubscribe_function<JSMessagePort>(call.context, call.this_value, "message", *listener);
}

vesk::Result<vesk::Value> port_post_message(const vesk::CallInfo& call) {
    auto port = this_instance<JSMessagePort>(call);
    if (!port) return std::unexpected(std::move(port.error()));
    // The port holds its peer weakly. Once the peer is gone a message is dropped and the script
    // gets undefined, not an error.
    auto peer = port.value()->peer.lock();
    if (!peer) return call.context.undefined();
    // The peer comes from a weak pointer and not from a script value, so its share is taken by
    // hand before Borrowed wraps it. A peer that is exclusively borrowed refuses the message with
    // a borrow error.
    if (!peer->borrow.try_share())
        return std::unexpected(detail::borrow_error(JSMessagePort::kHostTypeName));
    Borrowed<JSMessagePort> borrowed(std::move(peer));
    const vesk::Value args[] = {call.arg(0)};
    // Delivery is synchronous: the peer's listeners run before postMessage returns, in the
    // sender's context, and receive the very value passed in, with no serialising in between.
    borrowed->emitter->emit(call.context, "message", args);
    return call.context.undefined();
}

// A method list from move-only methods.
template <typename... M>
std::vector<vesk::HostMethod> methods(M&&... method) {
    // A braced vector initialiser would copy its elements, which move-only methods do not allow.
    // The fold pushes them one by one in argument order.
    std::vector<vesk::HostMethod> out;
    (out.push_back(std::forward<M>(method)), ...);
    return out;
}

}  // namespace

// The count is 0 when free, positive for that many sharers, and kExclusive while one user holds it
// alone. A share raises it by one, for example from 2 to 3, and fails at once when the cell is
// exclusive or the count can go no higher.
bool BorrowCell::try_share() noexcept {
    auto current = count_.load(std::memory_order_relaxed);
    do {
        // Tested again on each round, because a failed exchange reloads `current` and another
        // thread may have taken the cell exclusively in between.
        if (current == kExclusive || current == std::numeric_limits<std::int64_t>::max()) return false;
    } while (!count_.compare_exchange_weak(current, current + 1, std::memory_order_acquire));
    return true;
}

// Must pair with one successful try_share; the count is lowered without a check. The release order
// makes the sharer's writes visible to the thread that next acquires the cell.
void BorrowCell::release_shared() noexcept { count_.fetch_sub(1, std::memory_order_release); }

bool BorrowCell::try_exclusive() noexcept {
    std::int64_t expected = 0;
    // Succeeds from 0 alone, so a single sharer is enough to refuse. The strong exchange does not
    // fail spuriously, which matters as there is no loop to try again.
    return count_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire);
}

// Stores 0 outright instead of subtracting, so it may be called by the exclusive holder alone;
// with sharers present it would wipe out their count.
void BorrowCell::release_exclusive() noexcept { count_.store(0, std::memory_order_release); }

std::expected<void, ApiError> EventEmitter::add(std::string_view event, vesk::Value listener) {
    std::lock_guard lock(mutex_);
    // The lookup works on the view, and a string is built just for an event seen for the first
    // time.
    auto it = listeners_.find(event);
    if (it == listeners_.end()) it = listeners_.emplace(std::string(event), std::vector<vesk::Value>{}).first;
    // The limit counts entries per event. Adding the same function twice makes two entries, and
    // both count.
    if (it->second.size() >= kListenerLimit)
        return std::unexpected(vesk::host_error("E_INVALID_STATE", "too many listeners for event '" +
                                                                      std::string(event) + "'"));
    it->second.push_back(std::move(listener));
    return {};
}

// Matches by object identity, so a function added twice loses both entries in one call. An unknown
// event or listener is no error, and the event's list stays in the map even when it becomes empty.
void EventEmitter::remove(std::string_view event, const vesk::Value& listener) {
    std::vector<vesk::Value> removed;  // released after the lock
    std::lock_guard lock(mutex_);
    const auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    auto& list = it->second;
    const auto tail = std::ranges::remove_if(list, [&](const vesk::Value& entry) { return same_object(entry, listener); });
    std::move(tail.begin(), tail.end(), std::back_inserter(removed));
    list.erase(tail.begin(), tail.end());
}

void EventEmitter::emit(const vesk::Context& context, std::string_view event,
                        std::span<const vesk::Value> args) const {
    // Listeners are called from a copy taken under the lock, so they may add or remove listeners
    // themselves. One removed during the round is still called in it, and one added waits for the
    // next emit.
    std::vector<vesk::Value> listeners;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = listeners_.find(event); it != listeners_.end()) listeners = it->second;
    }
    for (const auto& listener : listeners) {
        // A listener that throws is reported to the context and the remaining ones still run, so
        // the emitter's caller never sees the failure.
        if (auto called = listener.call(args); !called) context.report_error(context.error_value(called.error()));
    }
}

std::size_t EventEmitter::count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    const auto it = listeners_.find(event);
    return it == listeners_.end() ? 0 : it->second.size();
}

// Shows the engine's collector the script values held in this C++ map. Without these marks it
// could not recognise a cycle in which a listener refers back to the object that owns the emitter.
void EventEmitter::gc_mark(const vesk::GcMarker& mark) const {
    std::lock_guard lock(mutex_);
    for (const auto& [event, list] : listeners_)
        for (const auto& listener : list) mark(listener);
}

namespace {

// The operation of "<class>.<name>" behind the receiver check of T, so a
// foreign `this` gets the TypeError before any operation (stubs included).
template <typename T>
vesk::HostFunction checked_operation(std::string_view class_name, std::string_view name) {
    // The name is joined once, when the method is created, and not on each call: "JSSurface" and
    // "close" give "JSSurface.close".
    return [operation = ov_member_operation(std::string(class_name) + "." + std::string(name))](
               const vesk::CallInfo& call) mutable -> vesk::Result<vesk::Value> {
        if (auto receiver = this_instance<T>(call); !receiver) return std::unexpected(std::move(receiver.error()));
        return operation(call);
    };
}

// A method whose operation is registered elsewhere (or not yet).
template <typename T>
vesk::HostMethod class_method(std::string_view class_name, std::string_view name, int length) {
    return {std::string(name), length, checked_operation<T>(class_name, name)};
}

// The update manager's methods tell a receiver that is no object apart.
template <typename T>
vesk::HostMethod object_class_method(std::string_view class_name, std::string_view name, int length) {
    // The object test has to come before the checked operation, whose instance check has a
    // different message. A call with the number 1 as `this` gets "Not JS Object", while a plain
    // object goes on to the instance check.
    return {std::string(name), length,
            [checked = checked_operation<T>(class_name, name)](const vesk::CallInfo& call) mutable -> vesk::Result<vesk::Value> {
                if (!call.this_value.is_object()) {
                    auto error = vesk::host_error("E_TYPE", "Not JS Object");
                    error.name = "TypeError";
                    return std::unexpected(std::move(error));
                }
                return checked(call);
            }};
}

// Drops the constructor value, which the registration steps do not need, and keeps the error.
vesk::Result<void> registered(vesk::Result<vesk::Value> constructor) {
    if (!constructor) return std::unexpected(std::move(constructor.error()));
    return {};
}

}  // namespace

vesk::Result<void> register_update_manager_class(const vesk::Context& context) {
    return registered(context.register_class(vesk::HostClass<update::JSUpdateManager>{
        .name = "JSUpdateManager",
        .construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<update::JSUpdateManager>> {
            return std::unexpected(build_js_error("E_ILLEGAL_CONSTRUCTOR", biz_code_message(1002), 1002,
                                                  "UpdateManager cannot be directly constructed"));
        },
        .methods = methods(object_class_method<update::JSUpdateManager>("JSUpdateManager", "applyUpdate", 0),
                           object_class_method<update::JSUpdateManager>("JSUpdateManager", "onUpdateReady", 1),
                           object_class_method<update::JSUpdateManager>("JSUpdateManager", "onUpdateFailed", 1)),
    }));
}

vesk::Result<void> register_message_port_class(const vesk::Context& context) {
    return registered(context.register_class(vesk::HostClass<JSMessagePort>{
        .name = "JSMessagePort",
        .construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<JSMessagePort>> {
            return std::unexpected(illegal_constructor("MessagePort cannot be directly constructed"));
        },
        .methods = methods(vesk::HostMethod{"postMessage", 1, port_post_message},
                           vesk::HostMethod{"onMessage", 1, port_on_message}),
        .global = false,
    }));
}

vesk::Result<void> register_surface_class(const vesk::Context& context) {
    return registered(context.register_class(vesk::HostClass<JSSurface>{
        .name = "JSSurface",
        .construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<JSSurface>> {
            // Surface is mixed: close, postMessage and onMessage go to operations, while onClose
            // is served here through the emitter.
            return std::unexpected(illegal_constructor("Surface cannot be directly constructed"));
        },
        .methods = methods(class_method<JSSurface>("JSSurface", "close", 0),
                           class_method<JSSurface>("JSSurface", "postMessage", 1),
                           class_method<JSSurface>("JSSurface", "onMessage", 1),
                           vesk::HostMethod{"onClose", 1, surface_on_close}),
        .global = false,
    }));
}

vesk::Result<void> register_video_context_class(const vesk::Context& context) {
    using media::video::context::JSVideoContext;
    return registered(context.register_class(vesk::HostClass<JSVideoContext>{
        .name = "JSVideoContext",
        .construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<JSVideoContext>> {
            return std::unexpected(js_error_invalid_arg("Use ov.createVideoContext()"));
        },
        .methods = methods(class_method<JSVideoContext>("JSVideoContext", "play", 0),
                           class_method<JSVideoContext>("JSVideoContext", "pause", 0),
                           class_method<JSVideoContext>("JSVideoContext", "stop", 0),
                           class_method<JSVideoContext>("JSVideoContext", "seek", 1),
                           class_method<JSVideoContext>("JSVideoContext", "requestFullScreen", 0),
                           class_method<JSVideoContext>("JSVideoContext", "exitFullScreen", 0),
                           class_method<JSVideoContext>("JSVideoContext", "setStreamSource", 1)),
    }));
}

vesk::Result<void> register_ov_file_class(const vesk::Context& context) {
    // Must be read before register_class, after which the record exists in either case. It tells a
    // first registration, where the prototype still needs its getter, from a repeated one.
    const bool known = context.class_record<fs::JSOvFile>().has_value();
    auto constructor = context.register_class(vesk::HostClass<fs::JSOvFile>{
        .name = "OvFile",
        .construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<fs::JSOvFile>> {
            return std::unexpected(illegal_constructor("Use ov.fs.file(path)"));
        },
        .methods = methods(class_method<fs::JSOvFile>("OvFile", "text", 0),
                           class_method<fs::JSOvFile>("OvFile", "json", 0),
                           class_method<fs::JSOvFile>("OvFile", "base64", 0),
                           class_method<fs::JSOvFile>("OvFile", "bytes", 0),
                           class_method<fs::JSOvFile>("OvFile", "arrayBuffer", 0),
                           class_method<fs::JSOvFile>("OvFile", "exists", 0),
                           class_method<fs::JSOvFile>("OvFile", "stat", 0)),
        .global = false,
    });
    // On a repeated registration the `path` getter is already on the prototype, so the work ends
    // here.
    if (!constructor || known) return registered(std::move(constructor));
    auto record = context.class_record<fs::JSOvFile>();
    if (!record) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "No Class registry!"));
    // Reading `path` runs the operation "OvFile.path" behind the same receiver check as the
    // methods. The property is configurable but not marked enumerable.
    return record->prototype.define_getter(
        "path", context.new_function("get path", 0, checked_operation<fs::JSOvFile>("OvFile", "path")),
        JS_PROP_CONFIGURABLE);
}

vesk::Result<void> register_script_classes(const vesk::Context& context) {
    // Runs in the listed order and stops at the first failure; classes registered before it stay
    // registered.
    for (auto step : {register_update_manager_class, register_message_port_class, register_surface_class,
                      register_video_context_class, register_ov_file_class})
        if (auto done = step(context); !done) return done;
    return {};
}

std::expected<void, ApiError> surface_emitter_add(const vesk::Context& context, const vesk::Value& surface,
                                                  std::string_view event, vesk::Value listener) {
    // Fails when the value is not a surface instance, before the emitter is touched.
    auto record = instance_from_value<JSSurface>(context, surface);
    if (!record) return std::unexpected(std::move(record.error()));
    return record.value()->emitter->add(event, std::move(listener));
}

vesk::Result<vesk::Value> add_surface_listener(const vesk::Context& context, const vesk::Value& surface,
                                               std::string event, const vesk::Value& listener) {
    auto function = listener_argument(listener);
    if (!function) return std::unexpected(std::move(function.error()));
    // The event is passed as a view and the listener as a copy, because both are still needed
    // below and are moved only into the unsubscribe function.
    if (auto added = surface_emitter_add(context, surface, event, *function); !added)
        return std::unexpected(std::move(added.error()));
    return unsubscribe_function<JSSurface>(context, surface, std::move(event), std::move(*function));
}

std::expected<void, ApiError> surface_emitter_remove(const vesk::Context& context, const vesk::Value& surface,
                                                     std::string_view event, const vesk::Value& listener) {
    auto record = instance_from_value<JSSurface>(context, surface);
    if (!record) return std::unexpected(std::move(record.error()));
    record.value()->emitter->remove(event, listener);
    return {};
}

std::expected<void, ApiError> surface_emitter_emit(const vesk::Context& context, const vesk::Value& surface,
                                                   std::string_view event, std::span<const vesk::Value> args) {
    auto record = instance_from_value<JSSurface>(context, surface);
    if (!record) return std::unexpected(std::move(record.error()));
    // The record stays held while the listeners run, so the surface's emitter outlives a listener
    // that drops the last script reference to the surface.
    record.value()->emitter->emit(context, event, args);
    return {};
}

namespace detail {

ApiError not_instance_error(std::string_view type_name) {
    auto error = vesk::host_error("E_TYPE", "Not instance of " + std::string(type_name));
    error.name = "TypeError";
    return error;
}

// Reported when a borrow is refused, as in port_post_message when the peer's cell gives no share.
ApiError borrow_error(std::string_view type_name) {
    return vesk::host_error("E_INTERNAL", "Failed to borrow for type " + std::string(type_name));
}

ApiError unregistered_class_error(std::string_view type_name) {
    return vesk::host_error("E_INVALID_STATE", "JS Class " + std::string(type_name) + " is not registered");
}

}  // namespace detail
}  // namespace orvane::logic
