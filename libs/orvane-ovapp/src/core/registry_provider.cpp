#include <mutex>
#include <stdexcept>

#include "orvane/ovapp/core/registry_records.h"
#include "core/process_state.h"

namespace orvane::ovapp {

void register_ovapp_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider) {
    const detail::CoreStateRef state;
    std::lock_guard lock(state->registry_provider_mutex);
    if (state->registry_provider) throw std::logic_error("register_ovapp_registry_provider called more than once");
    state->registry_provider = std::move(provider);
}

std::shared_ptr<OvAppRegistryProvider> registry_provider() {
    const detail::CoreStateRef state;
    std::lock_guard lock(state->registry_provider_mutex);
    return state->registry_provider;
}

}  // namespace orvane::ovapp
