/*
 * Carries out show, hide and close for handles to other mini-apps and keeps each handle's record
 * in step with the properties scripts read. A script call finds its record through `this` and gets
 * a promise; a task on the worker then resolves the target, changes the window's surface graph or
 * the app, and updates the handle and emits its event last. Each flow resolves the target anew,
 * because the app may have ended or changed session since the handle was made. Nothing here makes
 * a closed record alive again.
 */
#include "surface/surface_handles.h"

#include "surface/bring_to_front.h"
#include "surface/surface_context.h"

#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <vesk/runtime.h>

#include "calling_app.h"
#include "orvane/base/platform_error.h"
#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/surface_close.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"
#include "surface/linked_handles.h"
#include "surface/open_surface.h"
#include "surface/realized_getters.h"
#include "surface/open_app.h"
#include "surface/open_declared.h"
#include "surface/shell_queries.h"
#include "surface/surface_errors.h"

namespace orvane::logic::surface {
namespace {

using HandleFlow = asio::awaitable<std::expected<void, ApiError>> (*)(vesk::Context, vesk::Value,
                                                                      std::shared_ptr<JSSurface>);

// The app's instance while its session is live (opening, opened or restarting).
std::shared_ptr<ovapp::OvApp> running_app(std::string_view app_id) {
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return nullptr;
    // An app can still be found by its id while its session is in some other state; callers see
    // that the same way as no app at all.
    switch (app->session_state()) {
        case ovapp::SessionState::Opening:
        case ovapp::SessionState::Opened:
        case ovapp::SessionState::Restarting: return app;
        default: return nullptr;
    }
}

// The target while it runs in the session the handle was made for.
std::optional<SurfaceTarget> target_in_session(const JSSurface& record) {
    const auto app = running_app(record.id);
    // The app id alone is not enough: the same app may run again under a new session id, and a
    // handle made for the earlier session must not act on it.
    if (!app || app->session_id() != record.target_session) return std::nullopt;
    SurfaceTarget target;
    target.presented = ovapp_presentation_state(record.id) == 1;
    std::optional<std::string> shell_surface;
    // Only a presented target is asked for its current shell surface. If it has none, or the
    // target is not presented, the main surface id derived from the app id is used, so surface_id
    // is filled in either case.
    if (target.presented) shell_surface = ovapp::ovapp_current_surface_id(*app);
    target.surface_id = shell_surface ? *std::move(shell_surface) : ovapp::app_main_surface_id(record.id);
    return target;
}

ApiError not_active_error(std::string_view app_id) {
    return surface_error_to_js(SurfaceErrorKind::NotDeclared, "ovapp is not active: " + std::string(app_id));
}

// Writes the property scripts see, which is separate from the record's field of the same meaning;
// whoever changes one has to change the other. A handle that is not an object has no property to
// write and counts as success.
std::expected<void, ApiError> set_flag(const vesk::Context& context, const vesk::Value& handle, const char* name,
                                       bool value) {
    if (!handle.is_object()) return {};
    return handle.set(name, context.boolean(value));
}

// An event payload {<key>: <text>}.
std::expected<vesk::Value, ApiError> payload(const vesk::Context& context, const char* key, std::string_view text) {
    auto object = context.new_object();
    if (auto done = object.set(key, context.string(text)); !done) return std::unexpected(std::move(done.error()));
    return object;
}

// The half of a visibility change that touches one handle only. It does not look at record.paired,
// so two handles that are paired with each other are updated once and the change does not bounce
// between them.
std::expected<void, ApiError> apply_visibility(const vesk::Context& context, const vesk::Value& handle,
                                               JSSurface& record, bool visible, std::string_view source) {
    record.visible = visible;
    if (auto done = set_flag(context, handle, "visible", visible); !done) return done;
    return emit_visibility_event(context, record, visible, source);
}

// Hides the target's shell surface; when the window does not know it, closes
// the target session's surface windows instead.
asio::awaitable<std::expected<void, ApiError>> hide_target_surface(const ovapp::OvApp& caller,
                                                                   std::string_view target_id,
                                                                   std::string_view surface_id) {
    // An unchanged graph counts as success here. The window-closing path below is reached when the
    // call returns an error, which happens for an id that is blank after trimming or a pair lock
    // that was not granted.
    if (co_await set_shell_surface_visibility(caller, surface_id, false)) co_return std::expected<void, ApiError>();
    // Looked up again because the app may have stopped while the call above was suspended; the
    // session id used for closing is the one current now.
    const auto app = running_app(target_id);
    if (!app) co_return std::unexpected(not_active_error(target_id));
    if (auto closed = ovapp::close_surface_windows_for(target_id, app->session_id()); !closed)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, platform::to_string(closed.error())));
    co_return std::expected<void, ApiError>();
}

// Reports failures as OvAppError rather than ApiError so that show_app_handle can pass them
// through surface_open_error, which keeps a blocking listing status apart from the surface kinds.
asio::awaitable<std::expected<void, ovapp::OvAppError>> show_target(const JSSurface& record,
                                                                   const SurfaceTarget& target) {
    const auto app = running_app(record.id);
    if (!app) co_return std::unexpected(ovapp::OvAppError::resource_not_found("ovapp is not active: " + record.id));
    // A target outside a shell surface has no entry to switch on, so it only gets a change
    // notification and the show counts as done.
    if (!target.presented) {
        ovapp::notify_surface_change(*app);
        co_return std::expected<void, ovapp::OvAppError>();
    }
    if (co_await set_shell_surface_visibility(*record.caller, target.surface_id, true))
        co_return std::expected<void, ovapp::OvAppError>();
    // Reached when the graph call returned an error: the app is then opened again on behalf of the
    // caller, with its presentation kept and default startup options.
    auto opened = co_await ovapp::open_ovapp_as(record.caller, record.id, target.presented, std::nullopt,
                                                ovapp::StartupOptions{});
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return std::expected<void, ovapp::OvAppError>();
}

// A promise settled by `flow`, which runs as a task of the worker.
vesk::Result<vesk::Value> run_flow(const vesk::CallInfo& call, HandleFlow flow) {
    auto record = this_instance<JSSurface>(call);
    if (!record) return std::unexpected(std::move(record.error()));
    // The flows dereference record->caller without a test of their own, so a record without one
    // has to be turned away before a task starts.
    if (!record.value()->caller)
        // Handles of other surfaces come with their own close.
        return std::unexpected(js_error_with_code(6000, "JSSurface.close is not available in this build"));
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Copied out first, because the capability is moved into the task below while the promise
    // still has to be returned to the script.
    vesk::Value promise = capability->promise;
    // The task goes on after this call has returned, so it owns all it uses: the context, the
    // handle value and a share of the record. co_spawn keeps the lambda, and with it these
    // captures, until the coroutine ends. A flow's error becomes a rejection and never reaches the
    // script as a thrown exception.
    asio::co_spawn(
        call.context.runtime().io(),
        [flow, capability = std::move(*capability), context = call.context, handle = call.this_value,
         shared = record.value().record()]() mutable -> asio::awaitable<void> {
            auto done = co_await flow(context, handle, std::move(shared));
            if (done) (void)capability.resolve(context.undefined());
            else (void)capability.reject(done.error());
        },
        asio::detached);
    return promise;
}

// A promise already rejected with `error`.
vesk::Result<vesk::Value> rejected_promise(const vesk::Context& context, const ApiError& error) {
    // Serves failures found before any task exists, so the script meets them as a rejection, in
    // the same way as a failure inside a flow.
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    (void)capability->reject(error);
    return capability->promise;
}

}  // namespace

std::expected<void, ApiError> emit_visibility_event(const vesk::Context& context, JSSurface& record, bool visible,
                                                    std::string_view source) {
    auto event = payload(context, "source", source);
    if (!event) return std::unexpected(std::move(event.error()));
    const vesk::Value args[] = {*event};
    record.emitter->emit(context, visible ? "show" : "hide", args);
    return {};
}

std::expected<void, ApiError> set_handle_visibility(const vesk::Context& context, const vesk::Value& handle,
                                                    JSSurface& record, bool visible, std::string_view source) {
    // Also ends repeats: the record is updated before the event goes out, so a listener that asks
    // for the same value again stops here.
    if (!record.alive || record.visible == visible) return {};
    record.visible = visible;
    if (auto done = set_flag(context, handle, "visible", visible); !done) return done;
    // The host's later report of the same change is then not passed on again.
    record_surface_visibility(record.id, visible);
    if (auto done = emit_visibility_event(context, record, visible, source); !done) return done;
    if (!record.paired.is_object()) return {};
    const auto paired = context.unwrap<JSSurface>(record.paired);
    // Nothing is left to do when the paired value does not unwrap to a surface, is this very
    // record, or already has the wanted value.
    if (!paired || paired.get() == &record || paired->visible == visible) return {};
    return apply_visibility(context, record.paired, *paired, visible, source);
}

std::expected<void, ApiError> mark_handle_closed(const vesk::Context& context, const vesk::Value& handle,
                                                 JSSurface& record, std::string_view reason) {
    // Both fields are cleared before the first step that can fail, so a failed property write
    // still leaves the handle closed for later calls. There is no test of alive here: a second
    // call would emit "close" again, which is why the callers in this unit check it first.
    record.alive = false;
    record.visible = false;
    if (auto done = set_flag(context, handle, "alive", false); !done) return done;
    if (auto done = set_flag(context, handle, "visible", false); !done) return done;
    auto event = payload(context, "reason", reason);
    if (!event) return std::unexpected(std::move(event.error()));
    const vesk::Value args[] = {*event};
    record.emitter->emit(context, "close", args);
    return {};
}

std::expected<SurfaceTarget, ApiError> resolve_handle_target(const vesk::Context& context, const vesk::Value& handle,
                                                             JSSurface& record) {
    // A closed handle is refused before the lookup, so the "app_closed" event is not emitted a
    // second time on later calls.
    if (!record.alive) return std::unexpected(surface_handle_closed_error());
    if (auto target = target_in_session(record)) return std::move(*target);
    (void)mark_handle_closed(context, handle, record, "app_closed");
    // The script gets the closed error whether or not the update of the handle above succeeded.
    return std::unexpected(surface_handle_closed_error());
}

asio::awaitable<std::expected<void, ApiError>> show_app_handle(vesk::Context context, vesk::Value handle,
                                                               std::shared_ptr<JSSurface> record) {
    auto target = resolve_handle_target(context, handle, *record);
    if (!target) co_return std::unexpected(std::move(target.error()));
    if (auto shown = co_await show_target(*record, *target); !shown)
        co_return std::unexpected(surface_open_error(shown.error()));
    // The wait above may have let another flow close the handle. set_handle_visibility tests alive
    // again, so in that case no "show" event follows and the promise still resolves.
    co_return set_handle_visibility(context, handle, *record, true, "opener");
}

asio::awaitable<std::expected<void, ApiError>> hide_app_handle(vesk::Context context, vesk::Value handle,
                                                               std::shared_ptr<JSSurface> record) {
    auto target = resolve_handle_target(context, handle, *record);
    if (!target) co_return std::unexpected(std::move(target.error()));
    // A target that is not presented sits in a main surface. It is refused before anything
    // changes, so the handle keeps its visible value and no event is emitted.
    if (!target->presented)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::RoleLocked,
                                                      "a main surface cannot be hidden; select another main or close it"));
    // On failure the flow ends here, before the record is touched, so scripts do not see a hidden
    // handle for a surface that may still be shown.
    if (auto hidden = co_await hide_target_surface(*record->caller, record->id, target->surface_id); !hidden)
        co_return hidden;
    co_return set_handle_visibility(context, handle, *record, false, "opener");
}

asio::awaitable<std::expected<void, ApiError>> close_app_handle(vesk::Context context, vesk::Value handle,
                                                                std::shared_ptr<JSSurface> record) {
    // Closing twice is a success, whereas show and hide reject on a closed handle.
    if (!record->alive) co_return std::expected<void, ApiError>();
    // Asks target_in_session directly instead of resolve_handle_target, because a target that is
    // already gone is what the script wanted: the handle is marked closed with "app_closed" and
    // the promise resolves.
    const auto target = target_in_session(*record);
    if (!target) co_return mark_handle_closed(context, handle, *record, "app_closed");
    auto& caller = *record->caller;
    if (target->presented) {
        if (auto hidden = co_await hide_target_surface(caller, record->id, target->surface_id); !hidden)
            co_return hidden;
    } else if (target->surface_id == root_main_surface_id(caller)) {
        // The comparison above is between a string and an optional string. A window without a root
        // main surface gives an empty optional, which equals no string, so it blocks no close.
        co_return std::unexpected(
            surface_error_to_js(SurfaceErrorKind::RoleLocked, "the stable root main surface cannot be closed"));
    }
    // Comes after the hide and the root check, so a refusal by either leaves the app running and
    // the handle alive. The handle is marked closed only once this call has succeeded.
    if (auto closed = ovapp::close_ovapp(record->id); !closed)
        co_return std::unexpected(surface_error_to_js(SurfaceErrorKind::Failed, ovapp::to_string(closed.error())));
    // Uses the surface id taken before the app was closed; after the close the target could no
    // longer be resolved.
    ovapp::close_app_surface_with_reason(caller, target->surface_id, "programmatic");
    // Another flow may have closed the handle while this one waited.
    if (record->alive) (void)mark_handle_closed(context, handle, *record, "programmatic");
    (void)notify_surface_closed(target->surface_id, "programmatic");
    co_return std::expected<void, ApiError>();
}

asio::awaitable<std::expected<void, ovapp::OvAppError>> set_shell_surface_visibility(const ovapp::OvApp& app,
                                                                                     std::string_view surface_id,
                                                                                     bool visible) {
    // A trimmed copy that lives in the coroutine frame, so lock, graph and messages all use the
    // same spelling: " a " and "a" are one surface.
    const std::string id(base::trim_white_space(surface_id));
    if (id.empty())
        co_return std::unexpected(ovapp::OvAppError::invalid_parameter("shell surface id must not be empty"));
    const auto state = ovapp::primary_surface_state(app);
    const auto pair_lock = ovapp::surface_operation_lock(*state, id, std::nullopt);
    // Two locks with different jobs. The pair lock is awaited and held to the end, so changes to
    // the same surface follow one another without blocking the thread. graph_mutex is an ordinary
    // mutex and is held only for the graph edit, with no co_await inside.
    const auto guard = co_await pair_lock->lock();
    if (!guard) co_return std::unexpected(ovapp::OvAppError::runtime("surface operation cancelled: " + id));
    bool changed = false;
    {
        std::lock_guard lock(state->graph_mutex);
        changed = visible ? ovapp::show_window_surface(state->graph, id) : orvane::surface::hide_surface(state->graph, id);
    }
    // Showing a surface that is already shown changes nothing and so sends nothing. The graph
    // mutex has been released by now, while the pair lock is still held, so reports for one
    // surface go out in the order of its changes.
    if (changed) {
        ovapp::publish_app_surfaces(*state);
        // Records of the surface in other contexts follow.
        report_surface_visibility(id, visible);
    }
    co_return std::expected<void, ovapp::OvAppError>();
}

std::optional<std::string> root_main_surface_id(const ovapp::OvApp& app) {
    const auto state = ovapp::primary_surface_state(app);
    // The id is copied out under the mutex. The caller holds a snapshot, which a later graph
    // change does not update.
    std::lock_guard lock(state->graph_mutex);
    return state->graph.root_main;
}

vesk::Result<vesk::Value> make_app_surface_handle(const vesk::Context& context, std::shared_ptr<ovapp::OvApp> caller,
                                                  const ovapp::OvApp& target, bool visible) {
    // Tested before a record is built; only the failure matters, the class found is not used here.
    if (auto known = lookup_class_record<JSSurface>(context); !known) return std::unexpected(std::move(known.error()));
    auto record = std::make_shared<JSSurface>();
    record->id = target.app_id();
    // Pins the handle to the session running now; target_in_session compares against it later.
    record->target_session = target.session_id();
    record->caller = std::move(caller);
    record->visible = visible;
    auto handle = context.wrap(record);
    if (!handle) return handle;
    // These are plain properties and do not read the record, so their first values must match it
    // here and later changes must write both.
    if (auto done = set_flag(context, *handle, "alive", true); !done) return std::unexpected(std::move(done.error()));
    if (auto done = set_flag(context, *handle, "visible", visible); !done)
        return std::unexpected(std::move(done.error()));
    struct Member {
        const char* name;
        HandleFlow flow;
        const char* listener;  // its event's listener member
    };
    // The member name doubles as the event name: "show" is both the method and the event that
    // onShow listens for, and emit_visibility_event sends the same word. Renaming one alone would
    // leave listeners silent.
    for (const Member member : {Member{"show", show_app_handle, "onShow"}, Member{"hide", hide_app_handle, "onHide"}}) {
        // The function captures only the flow and finds the record through `this` on each call, so
        // a detached call fails in run_flow instead of acting on this handle.
        auto run = context.new_function(member.name, 0, [flow = member.flow](const vesk::CallInfo& call) {
            return run_flow(call, flow);
        });
        if (auto done = handle->set(member.name, std::move(run)); !done)
            return std::unexpected(std::move(done.error()));
        auto listen = context.new_function(member.listener, 1, [event = std::string(member.name)](const vesk::CallInfo& call) {
            return add_surface_listener(call.context, call.this_value, event, call.arg(0));
        });
        if (auto done = handle->set(member.listener, std::move(listen)); !done)
            return std::unexpected(std::move(done.error()));
    }
    return handle;
}

void register_surface_handle_operations() {
    register_ov_operation("JSSurface.close", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto record = this_instance<JSSurface>(call);
        if (!record) return std::unexpected(std::move(record.error()));
        // A caller is set on handles built by make_app_surface_handle, and its presence selects
        // the flow for mini-apps. The missing-caller error in run_flow therefore concerns show and
        // hide, not this path.
        if (record.value()->caller) return run_flow(call, close_app_handle);
        // Page and URL handles close in the calling context's app; its lookup
        // error rejects like the close's own.
        auto app = calling_app(call.context);
        if (!app) return rejected_promise(call.context, std::move(app.error()));
        return close_handle_surface(call.context, std::move(*app), record.value()->id);
    });
    register_linked_handle_operations();
    register_surface_open_operations();
    register_shell_query_operations();
    register_bring_to_front_operation();
    register_surface_context_operation();
    register_open_declared_operations();
    register_open_app_operation();
    // Closes the pages and surfaces code decides reach the handles' waiters.
    ovapp::install_surface_closed_notifier([](const std::string& surface_id, const std::string& reason) {
        (void)notify_surface_closed(surface_id, reason);
    });
}

}  // namespace orvane::logic::surface
