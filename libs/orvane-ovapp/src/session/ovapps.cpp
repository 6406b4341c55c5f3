// The manager's singleton slot and its navigation stack.
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/language_delivery.h"

#include <fmt/format.h>

#include "common/log_line.h"
#include "session/process_state.h"
#include "session/session_internal.h"

namespace orvane::ovapp {
namespace {

using log::Level;
using detail::DevBundleHook;

}  // namespace

OvApps::OvApps(std::shared_ptr<const PlatformHandle> platform_handle,
               std::shared_ptr<const WorkerPoolHandle> pool)
    : platform(std::move(platform_handle)), worker_pool(std::move(pool)), gate(std::make_shared<ShutdownGate>()) {
    app_stack.app_ids.reserve(kAppStackCapacity);
}

bool install_ovapps_manager(std::shared_ptr<OvApps> manager, PageDocumentRevoker revoke_document) {
    auto* instances = &manager->instances;
    {
        const detail::SessionStateRef state;
        std::lock_guard lock(state->manager.mutex);
        if (state->manager.manager) return false;
        state->manager.manager = manager;
    }
    install_page_session_hooks(std::move(revoke_document));
    install_display_language_delivery();
    publish_instance_map(std::shared_ptr<const InstanceMap>(std::move(manager), instances));
    return true;
}

std::shared_ptr<OvApps> ovapps_manager() {
    const detail::SessionStateRef state;
    std::lock_guard lock(state->manager.mutex);
    return state->manager.manager;
}

void ovapp_stack_remove(OvApps& manager, std::string_view app_id) {
    std::lock_guard lock(manager.app_stack.mutex);
    std::erase(manager.app_stack.app_ids, std::string(app_id));
}

std::expected<void, OvAppError> ovapp_stack_push(OvApps& manager, std::string_view app_id) {
    std::lock_guard lock(manager.app_stack.mutex);
    if (manager.app_stack.app_ids.size() >= kAppStackCapacity) {
        detail::log_event(log::Level::Warn, {std::string(app_id)},
                          "OvApp navigation stack is full (capacity: {}). Cannot push app: {}", kAppStackCapacity,
                          app_id);
        return std::unexpected(OvAppError::runtime(fmt::format("OvApp stack is full (capacity: {})", kAppStackCapacity)));
    }
    manager.app_stack.app_ids.emplace_back(app_id);
    return {};
}

std::optional<std::string> ovapp_stack_top(OvApps& manager) {
    std::lock_guard lock(manager.app_stack.mutex);
    if (manager.app_stack.app_ids.empty()) return std::nullopt;
    return manager.app_stack.app_ids.back();
}

void install_dev_bundle_hook(std::function<void(const std::string& app_id)> hook) {
    if (!hook) return;
    if (!detail::SessionStateRef()->installed.set_once(&detail::SessionInstalled::dev_bundle,
                                                       std::make_shared<DevBundleHook>(std::move(hook))))
        detail::log_message(Level::Warn, {}, "development bundle hook was already installed; ignoring the new one");
}

void prepare_app_start(std::string_view app_id) {
    if (lookup_ovapp(app_id)) return;
    const auto hook = detail::SessionStateRef()->installed.get(&detail::SessionInstalled::dev_bundle);
    if (hook) (*hook)(std::string(app_id));
}

}  // namespace orvane::ovapp
