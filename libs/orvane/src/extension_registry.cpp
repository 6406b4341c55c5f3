#include "orvane/host/extension_registry.h"

#include <mutex>

namespace orvane::host {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ProductExtension>> extensions;
};

Registry& registry() {
    // Leaked: grant requests from page loads may read it during exit.
    static auto* r = new Registry;
    return *r;
}

}  // namespace

void register_product_extension(std::shared_ptr<ProductExtension> extension) {
    if (!extension) return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.extensions.push_back(std::move(extension));
}

std::vector<std::shared_ptr<ProductExtension>> snapshot_extensions() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.extensions;
}

}  // namespace orvane::host
