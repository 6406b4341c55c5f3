#include "update/update_manager.h"

#include <optional>
#include <string>
#include <utility>

#include "context_registries.h"
#include "device/script_args.h"
#include "orvane/log/logging.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::update {
namespace {

constexpr std::string_view kUpdateManagerLog = "orvane_logic::update";

vesk::Result<vesk::Value> get_update_manager(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto registry = ensure_update_manager_wiring(context);
    if (!registry) return std::unexpected(std::move(registry.error()));
    auto caller = ovapp::appservice::ovapp_from_js_context(context);
    if (!caller) return std::unexpected(std::move(caller.error()));
    const std::string app_id = *caller ? (*caller)->app_id() : std::string();
    auto& held = **registry;
    if (held.bound_app_id == app_id && held.manager) return *held.manager;

    auto record = lookup_class_record<JSUpdateManager>(context);
    if (!record) return std::unexpected(std::move(record.error()));
    auto data = std::make_shared<JSUpdateManager>();
    data->app_id = app_id;
    auto object = context.wrap(std::move(data));
    if (!object) return std::unexpected(std::move(object.error()));
    // Listeners of an earlier manager are no longer called.
    held.bound_app_id = app_id;
    held.manager = *object;
    held.ready_listeners.clear();
    held.failed_listeners.clear();
    held.pending_ready.reset();
    held.pending_failed.reset();
    return *object;
}

// Releases the write borrow of a record when it goes.
class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(std::shared_ptr<JSUpdateManager> record) : record_(std::move(record)) {}
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() { record_->borrow.release_exclusive(); }
    JSUpdateManager* operator->() const { return record_.get(); }

private:
    std::shared_ptr<JSUpdateManager> record_;
};

// onUpdateReady (`ready`) and onUpdateFailed. The object stays borrowed for
// writing until the method returns, also while the new callback receives the
// pending payload: a call back into this object meanwhile gets the borrow error.
vesk::Result<vesk::Value> add_listener(const vesk::CallInfo& call, bool ready) {
    const auto& context = call.context;
    std::shared_ptr<JSUpdateManager> record;
    {
        auto shared = this_instance<JSUpdateManager>(call);
        if (!shared) return std::unexpected(std::move(shared.error()));
        record = shared->record();
    }
    auto callback = convert_function(call.arg(0));
    if (!callback) return std::unexpected(device::conversion_error(callback.error()));
    if (!record->borrow.try_exclusive()) return std::unexpected(detail::borrow_error(JSUpdateManager::kHostTypeName));
    const ExclusiveBorrow data(record);

    auto registry = ensure_update_manager_wiring(context);
    if (!registry) return std::unexpected(std::move(registry.error()));
    auto& held = **registry;
    const std::uint64_t id = ++held.last_listener_id;
    (ready ? data->ready_listeners : data->failed_listeners).emplace_back(id, *callback);
    (ready ? held.ready_listeners : held.failed_listeners).emplace_back(id, *callback);

    if (const auto pending = ready ? held.pending_ready : held.pending_failed) {
        const vesk::Value args[] = {*pending};
        if (auto called = callback->call(args); !called)
            log::warn(kUpdateManagerLog, "Flushing pending {} failed; keeping event pending: {}",
                      ready ? "UpdateReady" : "UpdateFailed", called.error().message);
    }
    std::weak_ptr<UpdateManagerRegistry> weak = *registry;
    return context.new_function("", 0, [weak, id, ready](const vesk::CallInfo& inner) -> vesk::Result<vesk::Value> {
        if (auto held = weak.lock())
            std::erase_if(ready ? held->ready_listeners : held->failed_listeners,
                          [id](const auto& entry) { return entry.first == id; });
        return inner.context.undefined();
    });
}

}  // namespace

void register_update_manager_operations() {
    register_ov_operation("getUpdateManager", get_update_manager);
    register_ov_operation("JSUpdateManager.onUpdateReady", [](const vesk::CallInfo& call) { return add_listener(call, true); });
    register_ov_operation("JSUpdateManager.onUpdateFailed",
                          [](const vesk::CallInfo& call) { return add_listener(call, false); });
}

}  // namespace orvane::logic::update
