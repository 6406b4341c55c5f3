/*
 * Builds the script handles of an app's surfaces and ends them when the surface closes. Each
 * handle wraps a JSSurface record, one port of a message-port pair and members bound to it; show,
 * hide and close return promises settled on the context's worker. What a context follows sits in a
 * SurfaceWatches in its store: close entries by waiter token, visibility followers by a local
 * counter. A reason or a visibility may arrive on another thread, so it goes through the
 * WatchMailbox, which posts a task to the worker, and only there are the maps and engine values
 * touched. Entries and followers must be stored before their listener is set.
 */
#include "surface/linked_handles.h"

#include <functional>
#include <map>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>
#include <vesk/runtime.h>

#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/surface_close.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "surface/surface_errors.h"
#include "surface/surface_handles.h"
#include "surface/surface_options.h"

namespace orvane::logic::surface {
namespace {

using message_port::JSMessagePort;
using HandleResult = std::expected<void, ApiError>;

// `function` with `this` fixed to `target`, as Function.prototype.bind makes
// it: the engine sees the reference, so handle and member can form a cycle
// that is still collected.
vesk::Result<vesk::Value> bound_to(const vesk::Value& function, const vesk::Value& target) {
    // `bind` is looked up on the function itself and called with that function as `this`; the
    // single argument is the `this` to fix, and no further arguments are preset.
    auto bind = function.get("bind");
    if (!bind) return bind;
    const vesk::Value args[] = {target};
    return bind->call(args, function);
}

// A member set this way keeps working when script takes it off the object, as in `const { show } =
// handle`. A failing bind leaves the object unchanged.
vesk::Result<void> set_bound(const vesk::Value& object, std::string_view name, const vesk::Value& function,
                             const vesk::Value& target) {
    auto bound = bound_to(function, target);
    if (!bound) return std::unexpected(std::move(bound.error()));
    return object.set(name, std::move(*bound));
}

// Calls the port member `name` with the port as `this`.
vesk::Result<vesk::Value> call_port(const vesk::Value& port, std::string_view name, const vesk::Value& argument) {
    // Ports from create_surface_ports carry bound members, which ignore the `this` passed here; it
    // matters when the name resolves to an unbound prototype member.
    auto member = port.get(name);
    if (!member) return member;
    const vesk::Value args[] = {argument};
    return member->call(args, port);
}

// ---- close watching --------------------------------------------------------------

struct SurfaceWatches;

// Where the close waiters of one context hand their reasons to its worker;
// shut when the context's watches go.
struct WatchMailbox {
    // Guards the three fields below, which are written on the worker and read by whichever thread
    // brings a reason or a visibility.
    std::mutex mutex;
    // Goes from true to false once, in the SurfaceWatches destructor, and is not opened again.
    bool open = true;
    // Not owned. Null until context_watches fills it in, and used only under the mutex while
    // `open` holds.
    asio::io_context* io = nullptr;
    // Weak because the watches own the mailbox and the registered callbacks hold the mailbox too:
    // a strong pointer here would form a cycle and keep engine values alive after their context.
    std::weak_ptr<SurfaceWatches> watches;
};

// The handles a context follows, kept in its store so that they go with it.
struct SurfaceWatches {
    // What is needed to end both handles of one surface: `page` is undefined for a URL surface,
    // `page_object` is the object that carries `surface`, and the id finds the followers of the
    // same surface.
    struct Entry {
        vesk::Value opener;
        vesk::Value page;
        std::optional<vesk::Value> page_object;
        std::string surface_id;
    };
    // Keyed by the close waiter's token, so the destructor can remove each waiter from the key
    // alone.
    std::map<std::uint64_t, Entry> entries;
    // Records that follow the visibility reported for their surface.
    struct Follower {
        vesk::Value record;
        std::shared_ptr<SurfaceVisibilityChannel> channel;
        std::string surface_id;
    };
    // Keyed by next_follower, a numbering of its own: follower 1 and close token 1 have nothing to
    // do with each other.
    std::map<std::uint64_t, Follower> followers;
    std::uint64_t next_follower = 1;
    // Shared with the callbacks, which may outlive the watches; they then find it shut instead of
    // a dangling object.
    std::shared_ptr<WatchMailbox> mailbox = std::make_shared<WatchMailbox>();

    SurfaceWatches() = default;
    // The destructor unregisters every token and channel held here, so a copy would unregister
    // them a second time.
    SurfaceWatches(const SurfaceWatches&) = delete;
    SurfaceWatches& operator=(const SurfaceWatches&) = delete;
    // The mailbox is shut before anything is unregistered, so a callback firing on another thread
    // meanwhile posts nothing. A task queued earlier finds its weak pointer expired and does
    // nothing.
    ~SurfaceWatches() {
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->open = false;
        }
        for (const auto& [token, entry] : entries) remove_close_waiter(token);
        for (const auto& [token, follower] : followers) unwatch_surface_visibility(follower.surface_id, follower.channel);
    }
};

// The context's watches with their mailbox pointed at its worker; null when
// its store is closed (nothing is followed then).
std::shared_ptr<SurfaceWatches> context_watches(const vesk::Context& context) {
    // The second lookup shows whether the store really kept the object. When it did not, the
    // unkept watches must not be used, since nothing would tie them to the context's life.
    auto watches = context.store().get_or_emplace<SurfaceWatches>();
    if (context.store().get<SurfaceWatches>() != watches) return nullptr;
    std::lock_guard lock(watches->mailbox->mutex);
    // Repeated on every call with the same worker. It has to happen before a listener is set,
    // because post_to_watches dereferences `io` without a null check.
    watches->mailbox->io = &context.runtime().io();
    watches->mailbox->watches = watches;
    return watches;
}

// Runs `task` with the watches on the worker, unless the context ended.
void post_to_watches(const std::shared_ptr<WatchMailbox>& mailbox,
                     std::function<void(const std::shared_ptr<SurfaceWatches>&)> task) {
    // The lock is held across the post, so the destructor cannot get past shutting the mailbox
    // while `io` is in use. asio::post does not run the task inline, so the task never runs under
    // this lock.
    std::lock_guard lock(mailbox->mutex);
    if (!mailbox->open) return;
    // The context may end between the post and the run, which is why the watches are locked again
    // on the worker instead of being captured strongly.
    asio::post(*mailbox->io, [weak = mailbox->watches, task = std::move(task)] {
        if (const auto watches = weak.lock()) task(watches);
    });
}

// Runs on the worker. An unknown token is normal: the surface may have closed, and its follower
// been erased, after this report was queued.
void visibility_reported(SurfaceWatches& watches, std::uint64_t token, bool visible) {
    const auto found = watches.followers.find(token);
    if (found == watches.followers.end()) return;
    // A copy, so the value stays valid even if the followers map changes during the call below.
    const auto record = found->second.record;
    const auto context = vesk::Context::from(record.js_context());
    if (!context) return;
    if (auto native = context.unwrap<JSSurface>(record))
        (void)set_handle_visibility(context, record, *native, visible, "shell");
}

// A handle ends once: a record's own close may have ended it already.
void end_handle(const vesk::Context& context, const vesk::Value& handle, std::string_view reason) {
    // The page handle of a URL surface is undefined and is passed over here, which lets
    // surface_closed treat both handles alike.
    if (!handle.is_object()) return;
    if (auto record = context.unwrap<JSSurface>(handle); record && record->alive)
        (void)mark_handle_closed(context, handle, *record, reason);
}

// The worker's side of a close: forget the entry, drop dead followers, detach the handle from the
// page object, then end the opener's handle and the page's. A second reason for the same token
// finds no entry and changes nothing.
void surface_closed(SurfaceWatches& watches, std::uint64_t token, const std::string& reason) {
    const auto found = watches.entries.find(token);
    if (found == watches.entries.end()) return;
    // Moved out and erased before any script-visible step, so whatever runs further down already
    // sees the surface as no longer followed.
    auto entry = std::move(found->second);
    watches.entries.erase(found);
    // The close ended their channels.
    std::erase_if(watches.followers, [&](const auto& follower) {
        // Both conditions count: a follower with the same id whose channel is still open stays.
        return follower.second.surface_id == entry.surface_id && follower.second.channel->closed();
    });
    const auto context = vesk::Context::from(entry.opener.js_context());
    if (!context) return;
    if (entry.page_object && entry.page_object->is_object()) {
        // Reflect.deleteProperty removes the property, where setting undefined would leave
        // `"surface" in page` true. Its outcome is ignored, so a property that cannot be deleted
        // does not keep the handles from ending.
        auto remove = global_member(context, "Reflect", "deleteProperty");
        if (remove) {
            const vesk::Value args[] = {*entry.page_object, context.string("surface")};
            (void)remove->call(args);
        }
    }
    end_handle(context, entry.opener, reason);
    end_handle(context, entry.page, reason);
}

// ---- handle members ----------------------------------------------------------------

std::unexpected<ApiError> ovapp_failure(std::string_view operation, const ovapp::OvAppError& error) {
    return std::unexpected(surface_operation_error(operation, error));
}

// Show and hide for the opener's and the page's handle. The arguments are taken by value because
// the coroutine outlives the call that made it. The script-side state changes only after the shell
// has accepted the change, so a failed request leaves `visible` as it was.
asio::awaitable<HandleResult> change_visibility(vesk::Context context, vesk::Value handle,
                                                std::shared_ptr<JSSurface> record, std::shared_ptr<ovapp::OvApp> app,
                                                std::string surface_id, std::string role, bool show) {
    const char* operation = show ? "show" : "hide";
    if (!record->alive) co_return std::unexpected(surface_handle_closed_error());
    // The checks and the shell request use the trimmed id: " s1 " is looked up as "s1", and an id
    // of blanks alone counts as empty.
    const std::string id(base::trim_white_space(surface_id));
    if (id.empty())
        co_return ovapp_failure(operation, ovapp::OvAppError::invalid_parameter("surface id must not be empty"));
    // An app that is gone is reported in the same way as an id it does not know.
    if (!app || !ovapp::app_has_surface(*app, id))
        co_return ovapp_failure(operation, ovapp::OvAppError::invalid_parameter("unknown surface: " + id));
    // Role 0 is the main surface. Only hiding is refused, so show on a main surface still goes to
    // the shell.
    if (!show && ovapp::app_surface_role(*app, id) == 0)
        co_return ovapp_failure(operation,
                                ovapp::OvAppError::unsupported_operation("a main surface cannot be hidden"));
    if (auto changed = co_await set_shell_surface_visibility(*app, id, show); !changed)
        co_return ovapp_failure(operation, changed.error());
    // `role` is "opener" or "page" and names the side that asked, in the place where
    // visibility_reported passes "shell".
    co_return set_handle_visibility(context, handle, *record, show, role);
}

// A promise settled by `task`, run on the worker.
vesk::Result<vesk::Value> promise_of(const vesk::Context& context, asio::awaitable<HandleResult> task) {
    // A failure to create the promise is returned directly; what goes wrong inside the task
    // arrives as a rejection.
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Copied first, because the capability moves into the coroutine below.
    vesk::Value promise = capability->promise;
    asio::co_spawn(
        context.runtime().io(),
        [capability = std::move(*capability), task = std::move(task)]() mutable -> asio::awaitable<void> {
            // An asio awaitable is lazy: the task's checks run when it is awaited here, not when
            // the handle member created it, so even an early refusal rejects the promise rather
            // than throwing from the call.
            auto done = co_await std::move(task);
            // The context is looked up again after the wait. If it ended meanwhile there is nobody
            // to tell, and the promise stays unsettled.
            const auto context = vesk::Context::from(capability.promise.js_context());
            if (!context) co_return;
            if (done) (void)capability.resolve(context.undefined());
            else (void)capability.reject(done.error());
        },
        asio::detached);
    return promise;
}

using CloseOutcome = std::expected<void, ovapp::OvAppError>;

// Made outside the coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine copies it.
std::move_only_function<CloseOutcome()> programmatic_close_job(std::shared_ptr<ovapp::OvApp> app,
                                                               std::string surface_id) {
    // The job owns a strong reference, so the app lives until the close on the pool thread has
    // returned, whatever the script worker does in the meantime.
    return [app = std::move(app), surface_id = std::move(surface_id)] {
        return ovapp::close_app_surface(*app, surface_id, "programmatic");
    };
}

// The close of page and URL handles. It does not touch the handle: the close waiter reports the
// closed surface, and surface_closed then ends both handles with the reason.
asio::awaitable<HandleResult> close_surface_task(std::shared_ptr<ovapp::OvApp> app, std::string surface_id) {
    if (!app)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, "OvApp has been dropped"));
    // The result has two layers: the outer one is missing when the job gave no answer, the inner
    // one carries the close's own error. The outer must be tested first.
    auto closed = co_await messaging::on_blocking_pool<CloseOutcome>(programmatic_close_job(app, surface_id));
    if (!closed) co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, "surface close was cancelled"));
    if (!*closed) co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, ovapp::to_string(closed->error())));
    co_return HandleResult();
}

// Declared-surface records: show and hide through the window's shell
// surfaces, a main surface never hidden, and a close that ends the record
// itself.
asio::awaitable<HandleResult> change_record_visibility(vesk::Context context, vesk::Value handle,
                                                       std::shared_ptr<JSSurface> record,
                                                       std::shared_ptr<ovapp::OvApp> app, std::string surface_id,
                                                       bool show) {
    // Differs from change_visibility in that the id is used as given, without trimming or a
    // lookup, a missing app has its own error, and hiding a main surface fails as RoleLocked
    // instead of as an unsupported operation.
    const char* operation = show ? "show" : "hide";
    if (!record->alive) co_return std::unexpected(surface_handle_closed_error());
    if (!app) co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, "OvApp has been dropped"));
    if (!show && ovapp::app_surface_role(*app, surface_id) == 0)
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::RoleLocked, "a main surface cannot be hidden; close it instead"));
    if (auto changed = co_await set_shell_surface_visibility(*app, surface_id, show); !changed)
        co_return ovapp_failure(operation, changed.error());
    co_return set_handle_visibility(context, handle, *record, show, "opener");
}

// The refusals come in a fixed order, and nothing is closed before all of them have passed: empty
// id, missing app, unknown surface, root main surface.
asio::awaitable<HandleResult> close_record_task(vesk::Context context, vesk::Value handle,
                                                std::shared_ptr<JSSurface> record, std::shared_ptr<ovapp::OvApp> app,
                                                std::string surface_id) {
    // Closing a dead record succeeds without doing anything, so script may call close twice.
    if (!record->alive) co_return HandleResult();
    const std::string id(base::trim_white_space(surface_id));
    if (id.empty())
        co_return ovapp_failure("close", ovapp::OvAppError::invalid_parameter("surface id must not be empty"));
    if (!app) co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, "OvApp has been dropped"));
    if (!ovapp::app_has_surface(*app, id))
        co_return ovapp_failure("close", ovapp::OvAppError::invalid_parameter("unknown surface: " + id));
    // Compared by id, not by role: of the main surfaces only the root's is refused here, whereas
    // hide refuses each surface of role 0.
    if (root_main_surface_id(*app) == id)
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::RoleLocked, "the stable root main surface cannot be closed"));
    auto closed = co_await messaging::on_blocking_pool<CloseOutcome>(programmatic_close_job(app, id));
    if (!closed) co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, "surface close was cancelled"));
    if (!*closed) co_return ovapp_failure("close", closed->error());
    // Tested again because the record may have ended while the close ran on the pool. It ends
    // before the waiters are notified, so an end_handle that follows finds it dead and does not
    // end it twice.
    if (record->alive) (void)mark_handle_closed(context, handle, *record, "programmatic");
    (void)notify_surface_closed(id, "programmatic");
    co_return HandleResult();
}

// The handle's members, in their order. Those that need the handle take it
// as `this` and are bound to it.
// A declared-surface record: show, hide and close under the record rules.
constexpr std::string_view kRecordRole = "record";

vesk::Result<void> attach_surface_handle_methods(const vesk::Context& context, const vesk::Value& handle,
                                                 const std::shared_ptr<ovapp::OvApp>& app,
                                                 const std::string& surface_id, const std::string& role) {
    // The members hold the app weakly, so a handle kept by script does not keep the app alive.
    // Each call locks it afresh and passes null to the task once the app is gone.
    std::weak_ptr<ovapp::OvApp> weak = app;
    const bool is_record = role == kRecordRole;
    if (is_record) {
        // Bound to the handle because this close ends the record itself and so needs it from
        // `this`.
        auto close = context.new_function("close", 0, [weak, surface_id](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto record = this_instance<JSSurface>(call);
            if (!record) return std::unexpected(std::move(record.error()));
            return promise_of(call.context, close_record_task(call.context, call.this_value, record.value().record(),
                                                              weak.lock(), surface_id));
        });
        if (auto set = set_bound(handle, "close", close, handle); !set) return set;
    } else {
        // Needs only the id, so it is set unbound and still works when taken off the handle.
        auto close = context.new_function("close", 0, [weak, surface_id](const vesk::CallInfo& call) {
            return close_handle_surface(call.context, weak.lock(), surface_id);
        });
        if (auto set = handle.set("close", std::move(close)); !set) return set;
    }
    for (const bool show : {true, false}) {
        auto member = context.new_function(
            show ? "show" : "hide", 0,
            [weak, surface_id, role, show, is_record](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
                auto record = this_instance<JSSurface>(call);
                if (!record) return std::unexpected(std::move(record.error()));
                // The rules are picked by the role given at creation; a record reports its changes
                // as "opener", so its own role text never reaches set_handle_visibility.
                if (is_record)
                    return promise_of(call.context, change_record_visibility(call.context, call.this_value,
                                                                             record.value().record(), weak.lock(),
                                                                             surface_id, show));
                return promise_of(call.context, change_visibility(call.context, call.this_value,
                                                                  record.value().record(), weak.lock(), surface_id,
                                                                  role, show));
            });
        if (auto set = set_bound(handle, show ? "show" : "hide", member, handle); !set) return set;
    }
    // Posting on an ended handle throws at once instead of returning a rejected promise. onMessage
    // below makes no such check and passes the listener on to the port even after the end.
    auto post = context.new_function("postMessage", 1, [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto record = this_instance<JSSurface>(call);
        if (!record) return std::unexpected(std::move(record.error()));
        if (!record.value()->alive) return std::unexpected(surface_handle_closed_error());
        return call_port(record.value()->port, "postMessage", call.arg(0));
    });
    if (auto set = set_bound(handle, "postMessage", post, handle); !set) return set;
    auto on_message = context.new_function("onMessage", 1, [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto record = this_instance<JSSurface>(call);
        if (!record) return std::unexpected(std::move(record.error()));
        return call_port(record.value()->port, "onMessage", call.arg(0));
    });
    if (auto set = set_bound(handle, "onMessage", on_message, handle); !set) return set;
    for (const char* event : {"close", "show", "hide"}) {
        // Raises the first letter by ASCII offset, so the event names must start with a lowercase
        // letter: for "close", 'c' - 'a' + 'A' is 'C', and event + 1 is "lose", giving "onClose".
        const std::string name = fmt::format("on{}{}", static_cast<char>(event[0] - 'a' + 'A'), event + 1);
        auto listen = context.new_function(name, 1, [event = std::string(event)](const vesk::CallInfo& call) {
            return add_surface_listener(call.context, call.this_value, event, call.arg(0));
        });
        if (auto set = set_bound(handle, name, listen, handle); !set) return set;
    }
    return {};
}

// The common constructor of all three roles. The record is filled in before it is wrapped, and an
// error at any step returns without a handle, so callers never get one with half its members.
vesk::Result<vesk::Value> make_handle(const vesk::Context& context, const std::shared_ptr<ovapp::OvApp>& app,
                                      const std::string& surface_id, vesk::Value port, const std::string& role,
                                      bool visible = true) {
    auto record = std::make_shared<JSSurface>();
    record->id = surface_id;
    record->owner = app;
    record->visible = visible;
    record->port = std::move(port);
    auto handle = instantiate_jssurface(context, record);
    if (!handle) return handle;
    // `visible` and `alive` on the script object are plain properties beside the native record's
    // fields; they start out equal to them.
    if (auto set = handle->set("visible", context.boolean(visible)); !set) return std::unexpected(std::move(set.error()));
    if (auto set = handle->set("alive", context.boolean(true)); !set) return std::unexpected(std::move(set.error()));
    if (auto attached = attach_surface_handle_methods(context, *handle, app, surface_id, role); !attached)
        return std::unexpected(std::move(attached.error()));
    return handle;
}

// An absent text creates no property at all, while an empty one is set as an empty string.
vesk::Result<void> set_label(const vesk::Value& target, const vesk::Context& context, std::string_view name,
                             std::optional<std::string_view> text) {
    if (!text) return {};
    return target.set(name, context.string(*text));
}

}  // namespace

vesk::Result<SurfacePorts> create_surface_ports(const vesk::Context& context) {
    // The class record is needed for its prototype further down; looking it up first means that a
    // context without the class fails before any port exists.
    auto klass = lookup_class_record<JSMessagePort>(context);
    if (!klass) return std::unexpected(std::move(klass.error()));
    auto a = std::make_shared<JSMessagePort>();
    auto b = std::make_shared<JSMessagePort>();
    a->peer = b;
    b->peer = a;
    auto first = context.wrap(a);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = context.wrap(b);
    if (!second) return std::unexpected(std::move(second.error()));
    // The prototype's members bound to each port: one implementation, and
    // they work taken off the port.
    for (const auto* port : {&*first, &*second}) {
        // The bound copies become the port's own properties and hide the prototype's, so `this` is
        // right however script calls them.
        for (const char* name : {"postMessage", "onMessage"}) {
            auto member = klass->prototype.get(name);
            if (!member) return std::unexpected(std::move(member.error()));
            if (auto set = set_bound(*port, name, *member, *port); !set) return std::unexpected(std::move(set.error()));
        }
    }
    return SurfacePorts{std::move(*first), std::move(*second)};
}

vesk::Result<vesk::Value> instantiate_jssurface(const vesk::Context& context, std::shared_ptr<JSSurface> record) {
    // Gives the error of a missing class before wrapping is tried.
    if (auto known = lookup_class_record<JSSurface>(context); !known) return std::unexpected(std::move(known.error()));
    return context.wrap(std::move(record));
}

// The opener takes the first port and the page the second, so what one side posts is meant for the
// other. The pairing comes last, after every step that can fail.
vesk::Result<LinkedHandles> make_linked_surface_handles(const vesk::Context& context,
                                                        const std::shared_ptr<ovapp::OvApp>& app,
                                                        std::string_view surface_id,
                                                        const std::optional<vesk::Value>& page_object) {
    auto ports = create_surface_ports(context);
    if (!ports) return std::unexpected(std::move(ports.error()));
    const std::string id(surface_id);
    auto opener = make_handle(context, app, id, std::move(ports->first), "opener");
    if (!opener) return std::unexpected(std::move(opener.error()));
    LinkedHandles handles{std::move(*opener), context.undefined()};
    // Without a page object the second port is not handed out, and `page` stays undefined.
    if (!page_object) return handles;
    auto page = make_handle(context, app, id, std::move(ports->second), "page");
    if (!page) return std::unexpected(std::move(page.error()));
    if (auto set = page_object->set("surface", *page); !set) return std::unexpected(std::move(set.error()));
    // label_surface_handle reaches the page's handle through this link. Both unwraps are
    // dereferenced unchecked because make_handle has just wrapped a JSSurface in each.
    context.unwrap<JSSurface>(handles.opener)->paired = *page;
    context.unwrap<JSSurface>(*page)->paired = handles.opener;
    handles.page = std::move(*page);
    return handles;
}

vesk::Result<vesk::Value> make_declared_record(const vesk::Context& context, const std::shared_ptr<ovapp::OvApp>& app,
                                               std::string_view surface_id) {
    // Only the first port is used; the record gets no paired handle.
    auto ports = create_surface_ports(context);
    if (!ports) return std::unexpected(std::move(ports.error()));
    const std::string id(surface_id);
    // Shown unless the window says otherwise (an unknown surface counts as shown).
    const bool visible = !app || ovapp::app_surface_visibility(*app, id) != ovapp::kSurfaceNotVisible;
    // With no app the record starts out visible; with one it starts hidden only when the window
    // reports exactly kSurfaceNotVisible.
    return make_handle(context, app, id, std::move(ports->first), std::string(kRecordRole), visible);
}

// Joins a close reason and its listener in whichever order they come. The reason may come from
// another thread, so both sides meet under the mutex.
class SurfaceCloseSlot {
public:
    explicit SurfaceCloseSlot(std::uint64_t token) : token(token) {}
    // Public so that the watcher can key its entry by it and remove the waiter.
    const std::uint64_t token;
    // The reason goes to `deliver` once there is one, else waits for it.
    void close(std::string reason) {
        // The callback is copied under the lock and called after it, because delivering takes the
        // mailbox's mutex and the two are not to be held together.
        std::function<void(std::string)> target;
        {
            std::lock_guard lock(mutex_);
            // With no listener yet, a later reason replaces the one stored before it.
            if (!deliver_) {
                early_ = std::move(reason);
                return;
            }
            target = deliver_;
        }
        target(std::move(reason));
    }
    void listen(std::function<void(std::string)> deliver) {
        std::optional<std::string> early;
        {
            std::lock_guard lock(mutex_);
            // Setting the listener and taking the early reason happen under one lock: a close() on
            // another thread either stored its reason before this or sees the listener, so none
            // falls between the two.
            deliver_ = deliver;
            early = std::move(early_);
        }
        if (early) deliver(std::move(*early));
    }

private:
    std::mutex mutex_;
    std::optional<std::string> early_;
    std::function<void(std::string)> deliver_;
};

std::shared_ptr<SurfaceCloseSlot> new_close_waiter(std::string_view surface_id) {
    // The slot is made after its token is known; the registry holds it weakly
    // until then through the shared cell.
    auto cell = std::make_shared<std::shared_ptr<SurfaceCloseSlot>>();
    // The reason may arrive on another thread while this function fills the cell, so both go
    // through this mutex. It is shared because the callback outlives the call.
    auto mutex = std::make_shared<std::mutex>();
    const auto token = register_close_waiter(surface_id, [cell, mutex](std::string reason) {
        std::shared_ptr<SurfaceCloseSlot> slot;
        {
            // Only the pointer is copied under the lock; the slot is closed after its release,
            // since that runs the listener.
            std::lock_guard lock(*mutex);
            slot = *cell;
        }
        if (slot) slot->close(std::move(reason));
    });
    auto slot = std::make_shared<SurfaceCloseSlot>(token);
    std::lock_guard lock(*mutex);
    *cell = slot;
    return slot;
}

void watch_surface_close(const vesk::Context& context, const std::shared_ptr<SurfaceCloseSlot>& slot,
                         const LinkedHandles& handles, const std::optional<vesk::Value>& page_object) {
    const auto watches = context_watches(context);
    if (!watches) {
        // With no watches there is no destructor to take the waiter out later, so it is removed
        // right here.
        remove_close_waiter(slot->token);
        return;
    }
    const auto record = context.unwrap<JSSurface>(handles.opener);
    // Stored before listen(), which may post a reason at once. From here on the waiter belongs to
    // the watches and goes with them.
    watches->entries.insert_or_assign(
        slot->token, SurfaceWatches::Entry{handles.opener, handles.page, page_object, record ? record->id : ""});
    // The callback holds the mailbox and the token, not the watches or the handles, so the
    // registry keeps no engine value alive. A reason travels from the waiter to close(), on to
    // this callback, through the mailbox to the worker, and ends in surface_closed.
    slot->listen([mailbox = watches->mailbox, token = slot->token](std::string reason) {
        post_to_watches(mailbox, [token, reason = std::move(reason)](const std::shared_ptr<SurfaceWatches>& watches) {
            surface_closed(*watches, token, reason);
        });
    });
}

void follow_reported_visibility(const vesk::Context& context, const vesk::Value& record, std::string_view surface_id) {
    const auto watches = context_watches(context);
    const auto native = context.unwrap<JSSurface>(record);
    // Returning here, before a channel is made, leaves nothing to unregister.
    if (!watches || !native) return;
    auto channel = watch_surface_visibility(surface_id, native->visible);
    const auto token = watches->next_follower++;
    // Stored before listen() so that the first report finds its follower; the id and the channel
    // are both needed to unwatch it later.
    watches->followers.emplace(token, SurfaceWatches::Follower{record, channel, std::string(surface_id)});
    channel->listen([mailbox = watches->mailbox, token](bool visible) {
        post_to_watches(mailbox, [token, visible](const std::shared_ptr<SurfaceWatches>& watches) {
            visibility_reported(*watches, token, visible);
        });
    });
}

vesk::Result<void> label_surface_handle(const vesk::Context& context, const vesk::Value& handle,
                                        std::string_view kind, std::optional<std::string_view> realized,
                                        std::optional<std::string_view> scope, std::optional<std::string_view> key) {
    // The labels are set one by one, and the first failure returns at once, leaving those already
    // set in place.
    if (auto set = handle.set("kind", context.string(kind)); !set) return set;
    if (auto set = set_label(handle, context, "realized", realized); !set) return set;
    if (auto set = set_label(handle, context, "scope", scope); !set) return set;
    const auto record = context.unwrap<JSSurface>(handle);
    // Holds for a handle linked to a page's; URL handles and declared records have no peer. The
    // peer is not given `scope`.
    if (record && record->paired.is_object()) {
        const auto& peer = record->paired;
        if (auto set = peer.set("kind", context.string(kind)); !set) return set;
        if (auto set = set_label(peer, context, "realized", realized); !set) return set;
        if (auto set = set_label(peer, context, "key", key); !set) return set;
    }
    if (!key) return {};
    if (auto set = handle.set("key", context.string(*key)); !set) return set;
    // Any other kind keeps just the `key` property: a "tab" with key "k1" sets handle.key and
    // __ovSurfaces.k1, another kind only handle.key.
    if (kind != "page" && kind != "tab") return {};
    auto registry = context.global().get("__ovSurfaces");
    if (!registry) return std::unexpected(std::move(registry.error()));
    // The registry is made when the first keyed page or tab needs it, and a value there that is
    // not an object is replaced.
    if (!registry->is_object()) {
        registry = context.new_object();
        if (auto set = context.global().set("__ovSurfaces", *registry); !set) return set;
    }
    // A handle labelled later with the same key takes the place of the earlier one.
    return registry->set(*key, handle);
}

vesk::Result<vesk::Value> close_handle_surface(const vesk::Context& context, std::shared_ptr<ovapp::OvApp> app,
                                               std::string surface_id) {
    // A missing app or a failed close thus reaches script as a rejection; only a failure to create
    // the promise is returned directly.
    return promise_of(context, close_surface_task(std::move(app), std::move(surface_id)));
}

void register_linked_handle_operations() {
    // These two serve handles through the class, taking the record from `this`, where
    // attach_surface_handle_methods sets bound members on the handle itself.
    register_ov_operation("JSSurface.postMessage", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto record = this_instance<JSSurface>(call);
        if (!record) return std::unexpected(std::move(record.error()));
        // Posting without a port is silently dropped, whereas onMessage below reports it, as a
        // listener set there could never be called.
        if (!record.value()->port.is_object()) return call.context.undefined();
        return call_port(record.value()->port, "postMessage", call.arg(0));
    });
    register_ov_operation("JSSurface.onMessage", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto record = this_instance<JSSurface>(call);
        if (!record) return std::unexpected(std::move(record.error()));
        if (!record.value()->port.is_object())
            return std::unexpected(surface_error_to_js(SurfaceErrorKind::InvalidArg, "surface has no message port"));
        return call_port(record.value()->port, "onMessage", call.arg(0));
    });
}

}  // namespace orvane::logic::surface
