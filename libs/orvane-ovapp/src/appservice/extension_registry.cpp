#include <orvane/ovapp/appservice/extension_registry.h>

#include <atomic>
#include <stdexcept>
#include <utility>

namespace orvane::ovapp::appservice {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<ExtensionEntry> entries;
};

std::atomic<bool> g_created{false};

// Never destroyed: logic workers may still build contexts while the process
// runs its static destructors.
Registry& registry() {
    static auto* instance = new Registry;
    g_created.store(true, std::memory_order_release);
    return *instance;
}

thread_local bool t_in_host_scope = false;

void append(std::shared_ptr<ScriptExtension> extension, bool all_instances) {
    auto guard = lock_extension_registry();
    guard.entries().push_back(ExtensionEntry{std::move(extension), all_instances});
}

}  // namespace

ExtensionRegistryGuard lock_extension_registry() {
    auto& r = registry();
    return ExtensionRegistryGuard(std::unique_lock(r.mutex), r.entries);
}

bool extension_registry_created() { return g_created.load(std::memory_order_acquire); }

void register_extension(std::shared_ptr<ScriptExtension> extension) {
    append(std::move(extension), t_in_host_scope);
}

void register_host_extension(std::shared_ptr<ScriptExtension> extension) {
    append(std::move(extension), true);
}

void run_host_extension_registration(std::move_only_function<void()> callback) {
    if (std::exchange(t_in_host_scope, true)) throw std::logic_error("nested host extension registration");
    struct ScopeEnd {
        ~ScopeEnd() { t_in_host_scope = false; }
    } scope_end;
    auto consumed = std::move(callback);
    consumed();
}

}  // namespace orvane::ovapp::appservice
