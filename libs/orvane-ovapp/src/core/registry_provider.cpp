#include <mutex>
#include <stdexcept>

#include "orvane/ovapp/core/registry_records.h"
#include "core/process_state.h"
#include "orvane/ovapp/mini_apps.h"

namespace orvane::ovapp {

namespace detail {
ProcessRegistryProvider& process_registry_provider() {
    static auto* slot = new ProcessRegistryProvider;  // read by tasks that may run during exit
    return *slot;
}
}  // namespace detail

void register_ovapp_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider) {
    auto& slot = detail::process_registry_provider();
    std::lock_guard lock(slot.mutex);
    if (slot.provider) throw std::logic_error("register_ovapp_registry_provider called more than once");
    slot.provider = std::move(provider);
}

std::shared_ptr<OvAppRegistryProvider> registry_provider() {
    if (auto given = detail::given_registry()) return given;
    auto& slot = detail::process_registry_provider();
    std::lock_guard lock(slot.mutex);
    return slot.provider;
}

}  // namespace orvane::ovapp
