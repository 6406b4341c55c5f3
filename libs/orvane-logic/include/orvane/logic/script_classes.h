#pragma once
// The five script classes whose instances carry host records (surface
// handles, message ports, video contexts, OvFile, the update manager): their
// registration, the constructors scripts may not call, the receiver check
// every method starts with, and the event emitter of surfaces and ports.
//
// Receiver check (this_instance / instance_from_value), in order:
//   not an instance of the class registered for T: TypeError E_TYPE
//     "Not instance of <host type name>";
//   no record, or the record exclusively borrowed: Error E_INTERNAL
//     "Failed to borrow for type <host type name>".
//
// Threads: the worker thread of the context; an EventEmitter's lists may be
// changed from any thread (its own lock), its listeners run on the worker.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic {

// Shared and exclusive borrows of one host record.
class BorrowCell {
public:
    bool try_share() noexcept;
    void release_shared() noexcept;
    bool try_exclusive() noexcept;
    void release_exclusive() noexcept;

private:
    static constexpr std::int64_t kExclusive = -1;
    std::atomic<std::int64_t> count_{0};
};

// Listener lists by event name.
class EventEmitter {
public:
    // Listeners one event may hold.
    static constexpr std::size_t kListenerLimit = 1024;

    // Appends `listener`; E_INVALID_STATE past the limit.
    std::expected<void, ApiError> add(std::string_view event, vesk::Value listener);
    // Removes every entry of `event` that is the same function object.
    void remove(std::string_view event, const vesk::Value& listener);
    // Calls the listeners of `event` as they were at the call, in order; a
    // throwing listener is reported as uncaught and the next one still runs.
    void emit(const vesk::Context& context, std::string_view event, std::span<const vesk::Value> args) const;
    std::size_t count(std::string_view event) const;
    void gc_mark(const vesk::GcMarker& mark) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<vesk::Value>, std::less<>> listeners_;
};

// Each record names its host type (T::kHostTypeName) for receiver errors.
namespace surface {
struct JSSurface {
    static constexpr std::string_view kHostTypeName = "orvane_logic::surface::JSSurface";
    BorrowCell borrow;
    std::shared_ptr<EventEmitter> emitter = std::make_shared<EventEmitter>();
    // The id the host reports the surface's closes under; for the handle of
    // a mini-app, the target app's id.
    std::string id;
    // The handle of a mini-app: the target's session when the handle was made
    // and the app whose window is acted on (none for other handles).
    std::uint64_t target_session = 0;
    std::shared_ptr<ovapp::OvApp> caller;
    // Mirrored in the handle object's "visible" and "alive"; closed is final.
    bool visible = false;
    bool alive = true;
    // Another handle object of the same surface whose visibility follows this one.
    vesk::Value paired;
    // This handle's end of a linked message-port pair (none for app handles).
    vesk::Value port;
    // A page or URL surface: the app that opened it.
    std::weak_ptr<ovapp::OvApp> owner;
    void gc_mark(const vesk::GcMarker& mark) const {
        emitter->gc_mark(mark);
        mark(paired);
        mark(port);
    }
};
}  // namespace surface

namespace message_port {
struct JSMessagePort {
    static constexpr std::string_view kHostTypeName = "orvane_logic::message_port::JSMessagePort";
    BorrowCell borrow;
    std::shared_ptr<EventEmitter> emitter = std::make_shared<EventEmitter>();
    // The other end of the pair; none once it is gone.
    std::weak_ptr<JSMessagePort> peer;
    void gc_mark(const vesk::GcMarker& mark) const { emitter->gc_mark(mark); }
};
}  // namespace message_port

namespace media::video {
struct VideoContextState;
}
namespace media::video::context {
struct JSVideoContext {
    static constexpr std::string_view kHostTypeName = "orvane_logic::media::video::context::JSVideoContext";
    BorrowCell borrow;
    std::string component_id;
    // Shared by every context of the component in its mini-app.
    std::shared_ptr<media::video::VideoContextState> state;
    std::shared_ptr<const void> app;  // the mini-app, kept for its identity
};
}  // namespace media::video::context

namespace fs {
// A file handle: the path as the script gave it, read anew at every call.
struct JSOvFile {
    static constexpr std::string_view kHostTypeName = "orvane_logic::fs::JSOvFile";
    BorrowCell borrow;
    // The owner's userdata directory when the handle was made.
    std::filesystem::path owner_userdata;
    std::string path;
    // Does not keep the mini-app instance alive.
    std::weak_ptr<ovapp::OvApp> owner;
};
}  // namespace fs

namespace update {
struct JSUpdateManager {
    static constexpr std::string_view kHostTypeName = "orvane_logic::update::JSUpdateManager";
    BorrowCell borrow;
    // The calling app's id when the object was made.
    std::string app_id;
    // Every callback ever registered through this object, (listener id, callback):
    // they keep the callbacks as long as the object lives.
    std::vector<std::pair<std::uint64_t, vesk::Value>> ready_listeners;
    std::vector<std::pair<std::uint64_t, vesk::Value>> failed_listeners;
    void gc_mark(const vesk::GcMarker& mark) const {
        for (const auto* list : {&ready_listeners, &failed_listeners})
            for (const auto& entry : *list) mark(entry.second);
    }
};
}  // namespace update

// Registers one class in `context` with its prototype methods (the
// operations of ov_operations.h under "<Class>.<method>", a few built in
// here; every one runs the receiver check before its operation, stub or not); only JSUpdateManager and JSVideoContext become globals, and OvFile's
// prototype gets the accessor `path` ("OvFile.path"). A class the context
// already has is left as it is.
vesk::Result<void> register_update_manager_class(const vesk::Context& context);
vesk::Result<void> register_message_port_class(const vesk::Context& context);
vesk::Result<void> register_surface_class(const vesk::Context& context);
vesk::Result<void> register_video_context_class(const vesk::Context& context);
vesk::Result<void> register_ov_file_class(const vesk::Context& context);
// All five, in that order.
vesk::Result<void> register_script_classes(const vesk::Context& context);

// The class registered for T; E_INVALID_STATE "JS Class <name> is not
// registered" when there is none.
template <typename T>
std::expected<vesk::ClassRecord, ApiError> lookup_class_record(const vesk::Context& context);

// A record with a shared borrow held until this goes.
template <typename T>
class Borrowed {
public:
    explicit Borrowed(std::shared_ptr<T> record) : record_(std::move(record)) {}
    Borrowed(Borrowed&& other) noexcept = default;
    Borrowed& operator=(Borrowed&&) = delete;
    ~Borrowed() {
        if (record_) record_->borrow.release_shared();
    }
    T* operator->() const { return record_.get(); }
    const std::shared_ptr<T>& record() const { return record_; }

private:
    std::shared_ptr<T> record_;
};

template <typename T>
std::expected<Borrowed<T>, ApiError> instance_from_value(const vesk::Context& context, const vesk::Value& value);
template <typename T>
std::expected<Borrowed<T>, ApiError> this_instance(const vesk::CallInfo& call) {
    return instance_from_value<T>(call.context, call.this_value);
}

// Listener plumbing of surfaces (receiver check first).
std::expected<void, ApiError> surface_emitter_add(const vesk::Context& context, const vesk::Value& surface,
                                                  std::string_view event, vesk::Value listener);
std::expected<void, ApiError> surface_emitter_remove(const vesk::Context& context, const vesk::Value& surface,
                                                     std::string_view event, const vesk::Value& listener);
// Adds `listener` (a function, else the conversion's TypeError) to `event`
// of `surface`; gives the script function that removes exactly that listener.
vesk::Result<vesk::Value> add_surface_listener(const vesk::Context& context, const vesk::Value& surface,
                                               std::string event, const vesk::Value& listener);
std::expected<void, ApiError> surface_emitter_emit(const vesk::Context& context, const vesk::Value& surface,
                                                   std::string_view event, std::span<const vesk::Value> args);

// ---- templates ----------------------------------------------------------------

namespace detail {
ApiError not_instance_error(std::string_view type_name);
ApiError borrow_error(std::string_view type_name);
ApiError unregistered_class_error(std::string_view type_name);
}  // namespace detail

template <typename T>
std::expected<vesk::ClassRecord, ApiError> lookup_class_record(const vesk::Context& context) {
    if (auto record = context.class_record<T>()) return *record;
    return std::unexpected(detail::unregistered_class_error(T::kHostTypeName));
}

template <typename T>
std::expected<Borrowed<T>, ApiError> instance_from_value(const vesk::Context& context, const vesk::Value& value) {
    if (!value.is_object() || !context.class_record<T>())
        return std::unexpected(detail::not_instance_error(T::kHostTypeName));
    auto record = context.unwrap<T>(value);
    if (!record) {
        // An instance made by the class whose record is gone, or no instance.
        auto ctor = context.class_record<T>()->constructor;
        const int is = JS_IsInstanceOf(context.js_context(), value.raw(), ctor.raw());
        if (is < 0) (void)context.take_exception();
        if (is > 0) return std::unexpected(detail::borrow_error(T::kHostTypeName));
        return std::unexpected(detail::not_instance_error(T::kHostTypeName));
    }
    if (!record->borrow.try_share()) return std::unexpected(detail::borrow_error(T::kHostTypeName));
    return Borrowed<T>(std::move(record));
}

}  // namespace orvane::logic
