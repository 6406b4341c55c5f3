#include <mutex>
#include <stdexcept>

#include "orvane/ovapp/core/registry_records.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

using detail::registry_provider_mutex;
using detail::registry_provider_slot;

}  // namespace

void register_ovapp_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider) {
    std::lock_guard lock(registry_provider_mutex());
    if (registry_provider_slot()) throw std::logic_error("register_ovapp_registry_provider called more than once");
    registry_provider_slot() = std::move(provider);
}

std::shared_ptr<OvAppRegistryProvider> registry_provider() {
    std::lock_guard lock(registry_provider_mutex());
    return registry_provider_slot();
}

namespace detail {
std::mutex& registry_provider_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<OvAppRegistryProvider>& registry_provider_slot() {
    static std::shared_ptr<OvAppRegistryProvider> provider;
    return provider;
}
}  // namespace detail

}  // namespace orvane::ovapp
