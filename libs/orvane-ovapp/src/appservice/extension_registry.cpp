/*
 * Keeps the process-wide list of script extensions behind one mutex, each entry marked with
 * whether it applies to all instances. A thread-local flag, set while a host callback runs, gives
 * plain registrations made inside that callback the same mark as host ones.
 */
#include <orvane/ovapp/appservice/extension_registry.h>

#include <stdexcept>
#include <utility>

#include "appservice/process_state.h"

namespace orvane::ovapp::appservice {
namespace {

thread_local bool t_in_host_scope = false;

void append(std::shared_ptr<ScriptExtension> extension, bool all_instances) {
    auto guard = lock_extension_registry();
    guard.entries().push_back(ExtensionEntry{std::move(extension), all_instances});
}

}  // namespace

ExtensionRegistryGuard lock_extension_registry() {
    const ovapp::detail::AppServiceStateRef state;
    auto& registry = state->extensions;
    std::unique_lock lock(registry.mutex);
    registry.created = true;
    return ExtensionRegistryGuard(std::move(lock), registry.entries);
}

bool extension_registry_created() {
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->extensions.mutex);
    return state->extensions.created;
}

void register_extension(std::shared_ptr<ScriptExtension> extension) {
    append(std::move(extension), t_in_host_scope);
}

void register_host_extension(std::shared_ptr<ScriptExtension> extension) {
    append(std::move(extension), true);
}

void run_host_extension_registration(std::move_only_function<void()> callback) {
    // A nested call throws before its own scope guard exists, so the flag stays set for the outer
    // run.
    if (std::exchange(t_in_host_scope, true)) throw std::logic_error("nested host extension registration");
    struct ScopeEnd {
        ~ScopeEnd() { t_in_host_scope = false; }
    } scope_end;
    // Destroyed before `scope_end`, so the callback's captures also die while the flag is set.
    auto consumed = std::move(callback);
    consumed();
}

}  // namespace orvane::ovapp::appservice
