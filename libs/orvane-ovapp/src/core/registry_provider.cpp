#include <mutex>
#include <stdexcept>

#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/testing/reset_hooks.h"

namespace orvane::ovapp {
namespace {

std::mutex g_provider_mutex;
std::shared_ptr<OvAppRegistryProvider>& registry_provider_slot() {
    static std::shared_ptr<OvAppRegistryProvider> provider;
    return provider;
}

}  // namespace

void register_ovapp_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider) {
    std::lock_guard lock(g_provider_mutex);
    if (registry_provider_slot()) throw std::logic_error("register_ovapp_registry_provider called more than once");
    registry_provider_slot() = std::move(provider);
}

std::shared_ptr<OvAppRegistryProvider> registry_provider() {
    std::lock_guard lock(g_provider_mutex);
    return registry_provider_slot();
}

namespace testing {
void set_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider) {
    std::lock_guard lock(g_provider_mutex);
    registry_provider_slot().swap(provider);
}
}  // namespace testing

}  // namespace orvane::ovapp
