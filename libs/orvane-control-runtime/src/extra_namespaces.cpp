#include "orvane/control_runtime/extra_namespaces.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvane::control_runtime {
namespace {

constexpr std::array<std::string_view, 8> kReservedNamespaces = {"app",  "browser", "control", "desktop",
                                                                 "echo", "ovapp",   "runner",  "session"};

struct NamespaceRegistry {
    std::mutex mutex;
    std::vector<std::pair<std::string, ControlNamespaceHandler>> entries;
};

// Leaked: connection threads may route requests during static destruction.
NamespaceRegistry& namespace_registry() {
    static auto* registry = new NamespaceRegistry;
    return *registry;
}

}  // namespace

bool is_reserved_control_namespace(std::string_view name) {
    return std::find(kReservedNamespaces.begin(), kReservedNamespaces.end(), name) != kReservedNamespaces.end();
}

void register_control_namespace(std::string_view name, ControlNamespaceHandler handler) {
    if (is_reserved_control_namespace(name)) {
        // A programming error in the product: stop here rather than route its calls.
        fmt::print(stderr, "control namespace `{}` is reserved by Orvane\n", name);
        std::abort();
    }
    auto& registry = namespace_registry();
    std::lock_guard lock(registry.mutex);
    for (auto& entry : registry.entries) {
        if (entry.first == name) {
            entry.second = handler;
            return;
        }
    }
    registry.entries.emplace_back(std::string(name), handler);
}

std::optional<ControlNamespaceHandler> find_control_namespace(std::string_view name) {
    auto& registry = namespace_registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& entry : registry.entries) {
        if (entry.first == name) return entry.second;
    }
    return std::nullopt;
}

std::vector<std::string> registered_control_namespaces() {
    auto& registry = namespace_registry();
    std::lock_guard lock(registry.mutex);
    std::vector<std::string> names;
    for (const auto& entry : registry.entries) names.push_back(entry.first);
    return names;
}

bool is_extra_control_namespace(std::string_view name) {
    return !is_reserved_control_namespace(name) && find_control_namespace(name).has_value();
}

}  // namespace orvane::control_runtime
