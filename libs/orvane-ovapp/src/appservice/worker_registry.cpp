#include <orvane/ovapp/appservice/worker_registry.h>

#include <orvane/messaging/channel.h>
#include <orvane/ovapp/appservice/limits.h>

#include "log_line.h"

namespace orvane::ovapp::appservice {

using log::Level;

std::vector<WorkerId> AvailableWorkers::snapshot() {
    std::lock_guard lock(mutex);
    return {ids.begin(), ids.end()};
}

std::optional<WorkerBinding> WorkerBindings::lookup(const std::string& app_id) {
    std::lock_guard lock(mutex);
    auto it = map.find(app_id);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

bool WorkerBindings::remove(const std::string& app_id) {
    std::lock_guard lock(mutex);
    return map.erase(app_id) != 0;
}

WorkerRegistry WorkerRegistry::create() {
    WorkerRegistry registry{std::make_shared<AvailableWorkers>(), std::make_shared<WorkerBindings>()};
    registry.worker_bindings->map.reserve(kWorkerCount);
    return registry;
}

std::expected<std::optional<WorkerId>, OvAppError> assign_logic_worker(
    const WorkerRegistry& registry, const InstanceRef& instance) {
    const std::string& app_id = instance->app_id();
    if (!instance->logic_enabled()) {
        log_text(Level::Info, "Logic disabled in ovapp.json; skipping worker startup", {app_id});
        return std::optional<WorkerId>();
    }
    std::lock_guard lock(registry.available_workers->mutex);
    auto& ids = registry.available_workers->ids;
    if (ids.empty()) return std::unexpected(OvAppError::resource_exhausted("No available workers for new mini-app"));
    const WorkerId taken = ids.front();
    ids.pop_front();

    const auto bound = registry.worker_bindings->lookup(app_id);
    if (bound && bound->state == WorkerBinding::State::Active) {
        ids.push_front(taken);
        log_line(Level::Info, {app_id}, "Reusing existing worker for app {}", app_id);
        return std::optional<WorkerId>(bound->worker);
    }

    // Bind before sending: the router looks the binding up as soon as the
    // CreateContext arrives, which may be before this thread goes on.
    {
        std::lock_guard bindings_lock(registry.worker_bindings->mutex);
        registry.worker_bindings->map.insert_or_assign(app_id, WorkerBinding{taken, WorkerBinding::State::Active});
    }
    auto sender = instance->service_sender();
    if (auto sent = sender.try_send(ServiceMessage(CreateContext{instance})); !sent) {
        {
            std::lock_guard bindings_lock(registry.worker_bindings->mutex);
            if (bound) {
                registry.worker_bindings->map.insert_or_assign(app_id, *bound);
            } else {
                registry.worker_bindings->map.erase(app_id);
            }
        }
        ids.push_front(taken);
        return std::unexpected(OvAppError::channel_error(std::string(messaging::to_string(sent.error().error))));
    }
    log_line(Level::Info, {app_id}, "Assigned dedicated worker {} to app {}", taken, app_id);
    return std::optional<WorkerId>(taken);
}

void release_worker(AvailableWorkers& available, WorkerId worker) {
    std::lock_guard lock(available.mutex);
    available.ids.push_back(worker);
}

}  // namespace orvane::ovapp::appservice
