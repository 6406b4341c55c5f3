/*
 * Carries out the service messages of one logic worker against the script context that worker
 * holds. A dispatcher picks a handler by message type; context set-up, context removal and bridge
 * messages are awaited, while longer script work from the other handlers is spawned as tasks
 * tracked by the context. Most handlers first check that a context exists, and several also check
 * that it is bound to the message's instance, since a worker's context can belong to another app.
 * Teardown closes the tracked tasks before the context is deactivated, and the caller releases the
 * context afterwards. Page definition hooks live in process state and are consulted while a page
 * is created.
 */
#include <orvane/ovapp/appservice/logic_worker.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <orvane/ovapp/appservice/bootstrap.h>
#include <orvane/ovapp/appservice/event_bus.h>
#include <orvane/ovapp/appservice/logic_eval.h>
#include <orvane/ovapp/appservice/network_policy.h>
#include <orvane/ovapp/appservice/page_lifecycle.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/base/hook_slot.h>
#include <vesk/async.h>
#include <vesk/limits.h>

#include "appservice/process_state.h"
#include "common/log_line.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;
using ovapp::detail::LogTags;
using ovapp::detail::log_service_event;

constexpr std::string_view kBridgeCanceled = "BRIDGE_CANCELED";
// Closed pages' script garbage is collected once this much has gathered:
// about forty small pages' worth.
constexpr std::size_t kClosedPagesGarbageBytes = 256 * 1024;

using PageDefinitionHooks = std::vector<std::shared_ptr<const PageDefinitionHook>>;

// Whether the worker's context is bound to the message's instance (by
// session); a context that cannot name its instance counts as another's. A
// session that is closing still counts as itself, so that the app hears the
// events sent while it closes (onHide).
bool same_instance(const LogicWorker& worker, const InstanceRef& instance) {
    auto runtime_context = runtime_context_from_js_context(worker.logic_context);
    if (!runtime_context || !runtime_context->active) return false;
    // The runtime context holds its instance weakly, so one that is already gone counts as
    // another's.
    auto bound = runtime_context->instance.lock();
    return bound && bound->session_id() == instance->session_id();
}

// A page without an instance id is filed under the empty key.
std::string page_key(const std::optional<std::string>& page_instance_id) { return page_instance_id.value_or(""); }

// The page service of a message's page, or null when it is not loaded (also
// when the context cannot answer).
std::optional<PageService> loaded_page_service(const vesk::Context& context, const std::string& page_instance_id) {
    auto found = lookup_page_service(context, page_instance_id);
    return found ? std::move(*found) : std::nullopt;
}

asio::awaitable<void> remove_context(LogicWorker& worker, RemoveContext message) {
    if (worker.logic_context) {
        // Teardown has to finish before the release, because it still runs script jobs and closes
        // tasks in this context.
        co_await teardown_logic_context(worker.logic_context);
        worker.logic_context.release();
        log_service_event(Level::Info, {message.instance->app_id()}, "[Worker {}] Removed OvApp context ", worker.id);
    }
    // Done even when there was no context, so the start count drops and the requester gets its
    // answer either way.
    message.instance->lower_worker_starts();
    (void)message.done.send(RemovalDone{});
}

// Loads the plugin first when the path names one, then resolves which definition the page uses,
// and last calls the script-side creator with page path, definition path and page key. The first
// step that fails ends the creation with its error.
vesk::Result<void> create_page_in_context(const LogicWorker& worker, const CreatePage& message) {
    const auto& context = worker.logic_context;
    if (auto plugin = parse_plugin_path(message.page_path)) {
        if (auto loaded = ensure_plugin_loaded(context, plugin->first); !loaded) return loaded;
    }
    auto instance = ovapp_from_js_context(context);
    if (!instance) return std::unexpected(instance.error());
    // Without an answer from a hook, the page path is its own definition path.
    const std::string definition = page_definition_path(*instance, message.page_path).value_or(message.page_path);

    auto create = context.global().get("__OV_CREATE_PAGE__");
    if (!create) return std::unexpected(vesk::host_error(vesk::kCodeInternal, vesk::to_string(create.error())));
    const vesk::Value args[] = {context.string(message.page_path), context.string(definition),
                                context.string(page_key(message.page_instance_id))};
    auto created = create->call(args);
    if (!created) return std::unexpected(created.error());
    return {};
}

// Replies exactly once on each path. The page can be disposed while its message is queued or while
// its script runs, so that is checked both before the creation and after a failed one.
void create_page(LogicWorker& worker, CreatePage message) {
    const InstanceRef& instance = message.instance;
    const LogTags fields{instance->app_id(), message.page_path};
    if (!worker.logic_context) {
        log_service_event(Level::Error, fields, "[Worker {}] create_in_ctx: {}", worker.id, "JS context not available");
        (void)message.reply.send(
            std::unexpected(PageServiceError{PageServiceError::Kind::NoContext, "JS context not available"}));
        return;
    }
    // A message for another instance is answered like a success, so its sender sees no error from
    // this worker.
    if (!same_instance(worker, instance)) {
        log_service_event(Level::Info, fields, "[Worker {}] Ignored CreatePage for different OvApp instance", worker.id);
        (void)message.reply.send(CreatePageReply());
        return;
    }
    log_service_event(Level::Debug, fields, "[Worker {}] Creating page svc (instance {})", worker.id,
                      page_key(message.page_instance_id));
    // A page without an instance id never counts as disposed.
    auto disposed = [&] { return message.page_instance_id && !instance->has_page_instance(*message.page_instance_id); };
    if (disposed()) {
        log_service_event(Level::Info, fields, "[Worker {}] Skipped CreatePage for disposed instance {}", worker.id,
                          *message.page_instance_id);
        (void)message.reply.send(
            std::unexpected(PageServiceError{PageServiceError::Kind::PageDisposed, "page instance disposed"}));
        return;
    }
    auto created = create_page_in_context(worker, message);
    if (!created) {
        std::string text = vesk::to_string(created.error());
        auto kind = PageServiceError::Kind::Script;
        // A script failure is the likely result of a page vanishing under it, so that case is
        // reported as PageDisposed and logged as information instead of an error.
        if (disposed()) {
            kind = PageServiceError::Kind::PageDisposed;
            log_service_event(Level::Info, fields, "[Worker {}] Dropped CreatePage for instance disposed mid-create: {}",
                              worker.id, text);
        } else {
            log_service_event(Level::Error, fields, "[Worker {}] create_in_ctx failed: {}", worker.id, text);
        }
        (void)message.reply.send(std::unexpected(PageServiceError{kind, std::move(text)}));
        return;
    }
    (void)message.reply.send(CreatePageReply());
}

// Takes the channels by value, already detached from the page. Each one is cancelled, then its
// close listener, if it has one, is told in a tracked task.
void notify_closed_channels(const vesk::Context& context,
                            std::map<std::pair<std::string, bridge::SessionWorkId>, bridge::ChannelEntry> channels) {
    for (auto& [key, entry] : channels) {
        entry.cancel.fire();
        std::optional<vesk::Value> listener;
        // The listener is moved out of the shared entry, so whoever else still holds the entry
        // cannot call it a second time.
        if (entry.listeners) listener = std::exchange(entry.listeners->borrow_mut()->close_listener, std::nullopt);
        if (!listener) continue;
        vesk::spawn_tracked(context, notify_channel_closed_on_teardown(context, std::move(*listener),
                                                                       std::string(kBridgeCanceled), "Page terminated"));
    }
}

// Ends the channels the page opened toward logic: each close listener hears
// BRIDGE_CANCELED "Page terminated". Taken now when the page's bridge state is
// free (so that teardown finds nothing left), else as soon as it is.
asio::awaitable<void> close_channels_when_free(vesk::Context context, PageService service) {
    // The map is swapped out inside the inner block, so the lock is given up before any listener
    // is notified. If the lock cannot be had, nothing is notified here.
    std::map<std::pair<std::string, bridge::SessionWorkId>, bridge::ChannelEntry> channels;
    {
        auto guard = co_await service.bridge_state()->mutex.lock();
        if (!guard) co_return;
        channels.swap(service.bridge_state()->state.channels);
    }
    notify_closed_channels(context, std::move(channels));
}

// Must not wait, since its caller is not a coroutine. When another task holds the bridge state,
// the same work is handed to a tracked task that waits for the lock.
void close_page_channels(const vesk::Context& context, const PageService& service) {
    if (auto guard = service.bridge_state()->mutex.try_lock()) {
        std::map<std::pair<std::string, bridge::SessionWorkId>, bridge::ChannelEntry> channels;
        channels.swap(service.bridge_state()->state.channels);
        // Unlocked before the listeners are spawned, so none of them can start while this function
        // still holds the bridge state.
        guard->unlock();
        notify_closed_channels(context, std::move(channels));
        return;
    }
    vesk::spawn_tracked(context, close_channels_when_free(context, service));
}

// Unlinks the page before ending its parts: table entry, batching, channels, event scope, then the
// service itself. Without a context, or when the page is not loaded, it returns without logging,
// so a repeated message is harmless.
void terminate_page(LogicWorker& worker, TerminatePage message) {
    if (!worker.logic_context) return;
    const LogTags fields{message.instance->app_id(), message.page_path};
    if (!same_instance(worker, message.instance)) {
        log_service_event(Level::Info, fields, "[Worker {}] Ignored TerminatePage for different OvApp instance",
                          worker.id);
        return;
    }
    const auto& context = worker.logic_context;
    const std::string key = page_key(message.page_instance_id);
    auto service = loaded_page_service(context, key);
    if (!service) return;
    // The pointer needs no check here, because `same_instance` returned true only after finding an
    // active runtime context. The steps below work on the local `service`, not on the table entry.
    runtime_context_from_js_context(context)->page_services.erase(key);
    // Stops its batching for good and aborts its lifetime signal.
    close_page_service(*service);
    close_page_channels(context, *service);
    event_bus_registry(context).bus->remove_scope(EventScope(key));
    // A service that should be retired is handed over to the context; otherwise it is torn down
    // right away.
    if (should_retire_page_service(*service)) {
        retire_page_service(context, std::move(*service));
    } else {
        teardown_page_service(*service);
    }
    // Dropped before the collection below, so that this local handle does not keep the page's
    // script objects reachable.
    service.reset();
    // A closed page's script objects hold one another (its members close over
    // the page), so only a collection frees them; waiting for the heap to grow
    // by half let a session that opens and closes pages grow for hundreds of
    // pages.
    if (worker.runtime) worker.runtime->collect_garbage_when_grown_by(kClosedPagesGarbageBytes);
    log_service_event(Level::Info, fields, "[Worker {}] Removed page", worker.id);
}

void log_dropped_app_event(WorkerId worker, const LogTags& fields, std::string_view member, const vesk::Error& error) {
    log_service_event(Level::Warn, fields, "[Worker {}] Dropping app service event '{}': {}", worker, member,
                      vesk::to_string(error));
}

// One app service event: the app's callback for its kind, with the app object
// as `this` and the arguments (when there are any) as its one argument.
asio::awaitable<void> deliver_app_service_event(vesk::Context context, WorkerId worker, InstanceRef instance,
                                                std::string event, nlohmann::ordered_json args) {
    const LogTags fields{instance->app_id()};
    // Checked again although the sender of this task checked it, because the context may have been
    // deactivated before the task ran.
    auto runtime_context = active_runtime_context(context);
    if (!runtime_context) {
        log_dropped_app_event(worker, fields, event, runtime_context.error());
        co_return;
    }
    if (!(*runtime_context)->app_service) {
        log_dropped_app_event(worker, fields, event,
                              vesk::host_error(vesk::kCodeInternal, "OvAppSvc not loaded in OvApp runtime context"));
        co_return;
    }
    // A copy: a callback may register the app anew while it runs.
    const AppService service = *(*runtime_context)->app_service;
    // Let go before the callback is called and awaited, so this task does not keep the runtime
    // context alive for as long as the app's promise is pending.
    runtime_context->reset();
    const auto kind = lifecycle_from_member(event);
    // An event name that matches no lifecycle kind leaves the callback null, and so nothing is
    // called.
    const vesk::Value* callback = kind ? service.callback(*kind) : nullptr;
    if (callback) {
        std::vector<vesk::Value> call_args;
        // Null arguments call the callback with none at all, and so do arguments that cannot be
        // converted to a script value.
        if (!args.is_null() && !args.is_discarded()) {
            if (auto argument = context.from_json(args)) call_args.push_back(std::move(*argument));
        }
        auto outcome = callback->call(call_args, service.app_object());
        // A callback may return a promise, so a later rejection is logged just like an immediate
        // throw.
        if (outcome) outcome = co_await vesk::await_value(context, std::move(*outcome));
        if (!outcome) {
            log_service_event(Level::Error, fields, "[Worker {}] App service event '{}' failed, Error: {}", worker,
                              event, vesk::to_string(outcome.error()));
        }
    }
    // Counted as delivered also when the app has no callback for the event or the callback failed.
    // The two early exits above, where no app could be reached, do not count.
    instance->app_service_event_delivered();
}

// Checks here, then runs the callback in a tracked task, so an app callback that waits on a
// promise does not hold up the worker's next message.
void app_service_event(LogicWorker& worker, AppServiceEvent message) {
    if (!worker.logic_context) return;
    if (auto runtime_context = active_runtime_context(worker.logic_context); !runtime_context) {
        log_dropped_app_event(worker.id, {message.instance->app_id()}, message.event, runtime_context.error());
        return;
    }
    if (!same_instance(worker, message.instance)) return;
    vesk::spawn_tracked(worker.logic_context,
                        deliver_app_service_event(worker.logic_context, worker.id, std::move(message.instance),
                                                  std::move(message.event), std::move(message.args)));
}

// Awaited by the dispatcher, so this handler does not return until the message's own `handle`
// function has finished with the page service.
asio::awaitable<void> bridge_message(LogicWorker& worker, BridgeMessage message) {
    if (!worker.logic_context) co_return;
    const LogTags fields{message.instance->app_id(), message.page.path};
    auto service = loaded_page_service(worker.logic_context, message.page.instance_id);
    if (!service) {
        log_service_event(Level::Info, fields, "[Worker {}] Dropping bridge message: page service not loaded",
                          worker.id);
        co_return;
    }
    if (!message.handle) co_return;
    auto handled = co_await message.handle(worker.logic_context, *service);
    if (handled) co_return;
    // An error for a page that has since departed is expected and logged at debug level only; for
    // a page still present it is a real error.
    if (message.instance->page_departed(message.page)) {
        log_service_event(Level::Debug, fields, "[Worker {}] Dropping bridge response for departed page: {}",
                          worker.id, to_string(handled.error()));
    } else {
        log_service_event(Level::Error, fields, "[Worker {}] Handle bridge message error: {}", worker.id,
                          to_string(handled.error()));
    }
}

// The handler call runs as a tracked task with its own hold on the service, so it does not block
// the worker, and teardown can close it with the other tasks.
void native_call(LogicWorker& worker, NativeCall message) {
    if (!worker.logic_context) return;
    auto service = loaded_page_service(worker.logic_context, message.page.instance_id);
    if (!service) {
        log_service_event(Level::Info, {message.instance->app_id(), message.page.path},
                          "[Worker {}] Dropping native call: page service not loaded", worker.id);
        return;
    }
    vesk::spawn_tracked(worker.logic_context,
                        call_page_service_handler(worker.logic_context, std::move(*service), std::move(message.handler),
                                                  std::move(message.payload)));
}

// The lifecycle kind a page event names ("onLoad" ... "onPullDownRefresh").
std::optional<PageLifecycleKind> lifecycle_kind(std::string_view name) {
    // Walks the enum by number, so it relies on the kinds being contiguous from 0 with
    // PullDownRefresh last. A kind added after it would not be found.
    for (std::uint8_t kind = 0; kind <= static_cast<std::uint8_t>(PageLifecycleKind::PullDownRefresh); ++kind) {
        if (callback_name(static_cast<PageLifecycleKind>(kind)) == name) return static_cast<PageLifecycleKind>(kind);
    }
    return std::nullopt;
}

// Queues the event for the page's lifecycle pump.
void page_event(LogicWorker& worker, PageEvent message) {
    if (!worker.logic_context) return;
    const LogTags fields{message.instance->app_id(), message.page.path};
    auto service = loaded_page_service(worker.logic_context, message.page.instance_id);
    if (!service) {
        log_service_event(Level::Info, fields, "[Worker {}] Dropping page event: page service not loaded", worker.id);
        return;
    }
    const auto kind = lifecycle_kind(message.kind);
    if (!kind) {
        log_service_event(Level::Debug, fields, "[Worker {}] Dropping unknown page event '{}'", worker.id, message.kind);
        return;
    }
    log_service_event(Level::Debug, fields, "[Worker {}] page event '{}' \u2192 instance {}", worker.id, message.kind,
                      message.page.instance_id);
    std::optional<std::string> payload;
    // Null data means no payload at all, not the text "null".
    if (!message.data.is_null()) payload = message.data.dump();
    enqueue_page_lifecycle_event(worker.logic_context, *service, PageLifecycleEvent{*kind, std::move(payload)});
}

// The early failures answer the requester here. Otherwise the reply sender moves into the spawned
// evaluation, which takes over the duty to answer.
void eval_in_context(LogicWorker& worker, EvalInLogic message) {
    const std::string app_id = message.instance->app_id();
    if (!worker.logic_context) {
        (void)message.reply.send(
            std::unexpected(OvAppError::runtime(fmt::format("logic runtime is not ready for {}", app_id))));
        return;
    }
    if (!same_instance(worker, message.instance)) {
        (void)message.reply.send(std::unexpected(
            OvAppError::runtime(fmt::format("logic runtime is bound to a different ovapp than {}", app_id))));
        return;
    }
    vesk::spawn_tracked(worker.logic_context,
                        evaluate_in_logic(worker.logic_context, std::move(message.script), std::move(message.reply),
                                          std::move(message.cancel)));
}

// An event without a matching context is dropped without a log line or a reply.
void app_bus_event(LogicWorker& worker, AppBusEvent message) {
    if (!worker.logic_context || !same_instance(worker, message.instance)) return;
    vesk::spawn_tracked(worker.logic_context,
                        dispatch_app_bus_event(worker.logic_context, worker.id, std::move(message.scope),
                                               std::move(message.event), std::move(message.payload_json)));
}

}  // namespace

// Empty hooks are ignored, so the lookup can call each stored one without a check. Storing them as
// shared pointers keeps the lookup's copy of the list cheap.
void register_page_definition_hook(PageDefinitionHook hook) {
    if (!hook) return;
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->page_definition_mutex);
    state->page_definition_hooks.push_back(std::make_shared<const PageDefinitionHook>(std::move(hook)));
}

std::optional<std::string> page_definition_path(const InstanceRef& instance, std::string_view page_path) {
    // Copies the list under the lock and calls the hooks after it is released, so a hook may
    // itself register another without a deadlock.
    const PageDefinitionHooks hooks = [] {
        const ovapp::detail::AppServiceStateRef state;
        std::lock_guard lock(state->page_definition_mutex);
        return state->page_definition_hooks;
    }();
    // The hook registered last is asked first, and the first answer wins, so later hooks override
    // earlier ones.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        if (auto answer = (**it)(instance, page_path)) return answer;
    }
    return std::nullopt;
}

// Splits "plugin/shop//pages/a" into "shop" and "pages/a", since extra slashes after the name are
// dropped. "plugin/shop" gives "shop" with an empty inner path, while "plugin//x" has no name and
// gives none.
std::optional<std::pair<std::string, std::string>> parse_plugin_path(std::string_view path) {
    constexpr std::string_view kPrefix = "plugin/";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    const auto rest = path.substr(kPrefix.size());
    const auto slash = rest.find('/');
    auto name = rest.substr(0, slash);
    if (name.empty()) return std::nullopt;
    auto inner = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    while (inner.starts_with('/')) inner.remove_prefix(1);
    return std::pair{std::string(name), std::string(inner)};
}

// The awaited branches finish before this coroutine returns; the others return once their work is
// done or spawned. Each branch moves the message's content out, so it must not be used afterwards.
asio::awaitable<void> handle_service_message(LogicWorker& worker, ServiceMessage message) {
    if (auto* m = std::get_if<CreateContext>(&message.body)) {
        co_await prepare_logic_context(worker, std::move(m->instance));
    } else if (auto* m = std::get_if<RemoveContext>(&message.body)) {
        co_await remove_context(worker, std::move(*m));
    } else if (auto* m = std::get_if<CreatePage>(&message.body)) {
        create_page(worker, std::move(*m));
    } else if (auto* m = std::get_if<TerminatePage>(&message.body)) {
        terminate_page(worker, std::move(*m));
    } else if (auto* m = std::get_if<AppServiceEvent>(&message.body)) {
        app_service_event(worker, std::move(*m));
    } else if (auto* m = std::get_if<BridgeMessage>(&message.body)) {
        co_await bridge_message(worker, std::move(*m));
    } else if (auto* m = std::get_if<NativeCall>(&message.body)) {
        native_call(worker, std::move(*m));
    } else if (auto* m = std::get_if<PageEvent>(&message.body)) {
        page_event(worker, std::move(*m));
    } else if (auto* m = std::get_if<EvalInLogic>(&message.body)) {
        eval_in_context(worker, std::move(*m));
    } else if (auto* m = std::get_if<AppBusEvent>(&message.body)) {
        app_bus_event(worker, std::move(*m));
    }
}

// Does nothing unless the limit is reached both before and after a full collection. When it is,
// the context is torn down and released, which leaves the worker without one, and the handlers
// above then drop or refuse messages.
asio::awaitable<void> end_logic_past_memory_limit(LogicWorker& worker) {
    if (!worker.logic_context || !worker.runtime || !worker.runtime->memory_exhausted()) co_return;
    // Garbage alone does not end an app: only what it still holds.
    worker.runtime->collect_garbage();
    if (!worker.runtime->memory_exhausted()) co_return;
    const auto runtime_context = runtime_context_from_js_context(worker.logic_context);
    // Read before the teardown, which deactivates the runtime context.
    const std::string app_id = runtime_context ? runtime_context->app_id : std::string();
    log_service_event(Level::Error, {app_id}, "[Worker {}] Logic ended: it reached the script memory limit of {} bytes",
                      worker.id, vesk::kScriptMemoryLimit);
    co_await teardown_logic_context(worker.logic_context);
    worker.logic_context.release();
    // Collects once more, because the released context's objects become garbage only now.
    worker.runtime->collect_garbage();
}

// Takes its own handle to the context and does not release the worker's; the callers do that once
// this has finished.
asio::awaitable<void> teardown_logic_context(vesk::Context context) {
    // A worker that serves no app reaches nothing.
    vesk::set_network_policy(context.runtime(), deny_all_network_policy());
    vesk::set_private_addresses_allowed(context.runtime(), false);
    // Timers go before the wait for tracked tasks, so no timer callback can add new work during
    // it.
    context.clear_timers();
    co_await vesk::close_tracked_tasks(context);
    context.set_console_identity(std::nullopt);
    // Deactivated only after the tracked tasks are closed, so they still find an active runtime
    // context while they wind down.
    if (auto runtime_context = runtime_context_from_js_context(context)) deactivate_runtime_context(*runtime_context);
    // Runs the script jobs left queued by the steps above before the caller lets the context go.
    context.runtime().run_pending_jobs();
}

}  // namespace orvane::ovapp::appservice
