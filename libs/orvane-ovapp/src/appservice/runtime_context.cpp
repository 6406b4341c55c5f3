/*
 * Keeps one record per script context, in the context's store, that ties the script side to its
 * app instance and holds the page services, the app service and the names of loaded plugins.
 * Callers reach it through layered lookups: runtime_context_from_js_context finds the record,
 * active_runtime_context also requires it to be active, and ovapp_from_js_context also requires a
 * living instance whose session has not been terminated. Deactivation happens once and empties the
 * record; the destructor runs it if nothing did before. The loop mailbox at the end belongs to the
 * runtime's store instead, so contexts of one runtime share it.
 */
#include <orvane/ovapp/appservice/runtime_context.h>

#include <fmt/format.h>

#include "loop_mailbox.h"

namespace orvane::ovapp::appservice {

namespace {

// The position of a name is the numeric value of its AppLifecycle: both conversions below cast
// between the two, so a name added or moved here needs the same change in the enum.
constexpr std::string_view kLifecycleNames[] = {"onLaunch", "onShow", "onHide", "onUserCaptureScreen"};

vesk::Error not_set_error() {
    return vesk::host_error(vesk::kCodeInternal, "OvApp runtime context not set in JSContext");
}

vesk::Error inactive_error(const OvAppRuntimeContext& runtime_context) {
    return vesk::host_error(vesk::kCodeInternal,
                            fmt::format("OvApp runtime context is inactive for {}", runtime_context.app_id));
}

}  // namespace

std::string_view member_name(AppLifecycle kind) { return kLifecycleNames[static_cast<std::size_t>(kind)]; }

std::optional<AppLifecycle> lifecycle_from_member(std::string_view name) {
    // "onHide" matches at i = 2 and gives the enumerator of value 2. The match is exact and
    // case-sensitive, and a name that is not in the table gives an empty optional.
    for (std::size_t i = 0; i < std::size(kLifecycleNames); ++i) {
        if (kLifecycleNames[i] == name) return static_cast<AppLifecycle>(i);
    }
    return std::nullopt;
}

// The pointer refers into callbacks_, so it must not be kept beyond the life of this record; null
// means the app defined no function for that event.
const vesk::Value* AppService::callback(AppLifecycle kind) const {
    auto found = callbacks_.find(kind);
    return found == callbacks_.end() ? nullptr : &found->second;
}

// Reports the script values this record holds. A further Value member would have to be marked here
// as well, or the collector could not see references that run through it.
void AppService::gc_mark(const vesk::GcMarker& mark) const {
    mark(app_object_);
    for (const auto& [kind, function] : callbacks_) mark(function);
}

std::shared_ptr<OvAppRuntimeContext> install_runtime_context(const vesk::Context& context,
                                                             const InstanceRef& instance) {
    auto runtime_context = std::make_shared<OvAppRuntimeContext>(instance);
    // A closed store takes no record. The caller still gets a non-null one, already deactivated,
    // so it needs no null check but may find `active` false.
    if (context.store().closed()) {
        deactivate_runtime_context(*runtime_context);
        return runtime_context;
    }
    return context.store().insert(std::move(runtime_context));
}

std::shared_ptr<OvAppRuntimeContext> runtime_context_from_js_context(const vesk::Context& context) {
    // The context itself is tested first, since an empty one has no store to ask. The result may
    // be an inactive record; active_runtime_context is the one that refuses those.
    if (!context || context.store().closed()) return nullptr;
    return context.store().get<OvAppRuntimeContext>();
}

vesk::Result<std::shared_ptr<OvAppRuntimeContext>> active_runtime_context(const vesk::Context& context) {
    auto runtime_context = runtime_context_from_js_context(context);
    if (!runtime_context) return std::unexpected(not_set_error());
    if (!runtime_context->active) return std::unexpected(inactive_error(*runtime_context));
    return runtime_context;
}

vesk::Result<InstanceRef> ovapp_from_js_context(const vesk::Context& context) {
    auto runtime_context = active_runtime_context(context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    // The record does not keep the app alive: the instance is locked for this call, and the
    // returned reference holds it for as long as the caller keeps it.
    auto instance = (*runtime_context)->instance.lock();
    if (!instance) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "OvApp has been dropped"));
    if (instance->session_terminated()) {
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "OvApp session has been terminated"));
    }
    return instance;
}

// After an earlier deactivation the first call returns at once, so services retired since then are
// torn down by the loop here.
OvAppRuntimeContext::~OvAppRuntimeContext() {
    deactivate_runtime_context(*this);
    for (const auto& service : std::exchange(retired_page_services, {})) teardown_page_service(service);
}

void deactivate_runtime_context(OvAppRuntimeContext& runtime_context) {
    // The flag drops before anything is torn down. A second call, or one made from within a
    // teardown, therefore returns here, and active_runtime_context already refuses this record.
    if (!std::exchange(runtime_context.active, false)) return;
    // The services are moved out of the table before the first teardown, so a teardown that
    // reaches this record finds an empty table and cannot upset the iteration.
    std::vector<PageService> live;
    for (auto& [id, service] : std::exchange(runtime_context.page_services, {})) live.push_back(std::move(service));
    for (const auto& service : live) teardown_page_service(service);
    for (const auto& service : std::exchange(runtime_context.retired_page_services, {})) teardown_page_service(service);
    // Dropping script values may run finalizers: each member is emptied first.
    auto app_service = std::exchange(runtime_context.app_service, std::nullopt);
    app_service.reset();
    runtime_context.loaded_plugins.clear();
}

vesk::Result<bool> mark_plugin_loaded(const vesk::Context& context, std::string_view name) {
    auto runtime_context = active_runtime_context(context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    // True when the name is new and false when it was marked before, so the first caller can tell
    // that the loading falls to it.
    return (*runtime_context)->loaded_plugins.emplace(name).second;
}

vesk::Result<void> forget_plugin(const vesk::Context& context, std::string_view name) {
    auto runtime_context = active_runtime_context(context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    auto& names = (*runtime_context)->loaded_plugins;
    // A name that was not marked is no error: the call succeeds and changes nothing.
    if (auto found = names.find(name); found != names.end()) names.erase(found);
    return {};
}

namespace {

template <typename T>
vesk::Result<vesk::ClassRecord> host_class(const vesk::Context& context, std::string_view type_name) {
    // An empty context and an unregistered class end in the same error.
    if (context) {
        if (auto record = context.class_record<T>()) return std::move(*record);
    }
    return std::unexpected(
        vesk::host_error("E_INVALID_STATE", fmt::format("JS Class {} is not registered", type_name)));
}

}  // namespace

vesk::Result<vesk::ClassRecord> page_service_class(const vesk::Context& context) {
    return host_class<PageService>(context, "orvane::ovapp::appservice::PageService");
}

vesk::Result<vesk::ClassRecord> app_service_class(const vesk::Context& context) {
    return host_class<AppService>(context, "orvane::ovapp::appservice::AppService");
}

bool is_page_service(const vesk::Context& context, const vesk::Value& value) {
    auto record = page_service_class(context);
    if (!record || !value.is_object()) return false;
    // The answer is 1, 0 or -1. With -1 an exception is left pending in the context, and it has to
    // be taken off so that later script calls do not trip over it.
    const int answer = JS_IsInstanceOf(context.js_context(), value.raw(), record->constructor.raw());
    if (answer < 0) (void)context.take_exception();  // a throwing Symbol.hasInstance: not one
    return answer > 0;
}

vesk::Result<void> register_page_service(const vesk::Context& context, const PageService& service) {
    auto runtime_context = active_runtime_context(context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    std::optional<PageService> replaced;
    {
        auto& table = (*runtime_context)->page_services;
        // try_emplace leaves an existing entry as it is, so the old service can be swapped out and
        // kept in `replaced` instead of being overwritten.
        auto [slot, inserted] = table.try_emplace(service.page().instance_id, service);
        if (!inserted) replaced.emplace(std::exchange(slot->second, service));
    }
    // The old service is dealt with last, when the table already names the new one, so a lookup
    // made meanwhile finds the new service.
    if (replaced) retire_or_teardown(context, std::move(*replaced));
    return {};
}

vesk::Result<std::optional<PageService>> lookup_page_service(const vesk::Context& context,
                                                             const std::string& page_instance_id) {
    auto runtime_context = active_runtime_context(context);
    if (!runtime_context) return std::unexpected(std::move(runtime_context.error()));
    auto found = (*runtime_context)->page_services.find(page_instance_id);
    // An unknown id is a success with an empty optional; the error result is kept for a context
    // that cannot be used.
    if (found == (*runtime_context)->page_services.end()) return std::optional<PageService>();
    return std::optional<PageService>(found->second);
}

namespace {

// Lives in the runtime's store and closes the mailbox when it goes. Others may still share the
// mailbox then, but they find it closed. The pointer must not be null, as the destructor uses it
// unchecked.
struct MailboxHolder {
    explicit MailboxHolder(std::shared_ptr<LoopMailbox> m) : mailbox(std::move(m)) {}
    ~MailboxHolder() { mailbox->close(); }
    std::shared_ptr<LoopMailbox> mailbox;
};

}  // namespace

// The first call for a runtime creates the mailbox on that runtime's io; later calls return the
// same one for as long as the holder is stored.
std::shared_ptr<LoopMailbox> loop_mailbox(vesk::Runtime& runtime) {
    if (auto holder = runtime.store().get<MailboxHolder>()) return holder->mailbox;
    auto holder = runtime.store().insert(std::make_shared<MailboxHolder>(std::make_shared<LoopMailbox>(runtime.io())));
    return holder->mailbox;
}

}  // namespace orvane::ovapp::appservice
