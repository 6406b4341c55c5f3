#include "ui/surface_lookup.h"

#include <string>

#include "object_keys.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"

namespace orvane::logic::ui {
namespace {

// The registry the surface openers fill, made empty when there is none yet.
vesk::Result<vesk::Value> surface_registry(const vesk::Context& context) {
    auto registry = context.global().get("__ovSurfaces");
    if (!registry) return std::unexpected(std::move(registry.error()));
    if (registry->is_object()) return std::move(*registry);
    auto made = context.new_object();
    if (auto set = context.global().set("__ovSurfaces", made); !set) return std::unexpected(std::move(set.error()));
    return made;
}

bool handle_alive(const vesk::Value& handle) {
    if (!handle.is_object()) return false;
    auto alive = handle.get("alive");
    return alive && alive->is_bool() && alive->as_bool().value_or(false);
}

vesk::Result<vesk::Value> get_by_key(const vesk::CallInfo& call) {
    auto key = convert_text(call.arg(0));
    if (!key) {
        vesk::Error error;
        if (key.error().thrown) {
            error.kind = vesk::ErrorKind::Thrown;
            error.thrown = *key.error().thrown;
        } else {
            error = vesk::host_error(key.error().code, key.error().message);
            error.name = key.error().name;
        }
        return std::unexpected(std::move(error));
    }
    auto registry = surface_registry(call.context);
    if (!registry) return std::unexpected(std::move(registry.error()));
    auto names = own_enumerable_keys(call.context, *registry);
    if (!names) return std::unexpected(std::move(names.error()));
    // Every dead entry goes, not only the one asked for.
    for (const auto& name : *names) {
        auto handle = registry->get(name);
        if (!handle || handle_alive(*handle)) continue;
        if (auto removed = registry->remove(name); !removed) return std::unexpected(std::move(removed.error()));
    }
    auto handle = registry->get(*key);
    if (!handle) return call.context.undefined();
    if (handle_alive(*handle)) return std::move(*handle);
    if (auto removed = registry->remove(*key); !removed) return std::unexpected(std::move(removed.error()));
    return call.context.undefined();
}

}  // namespace

void register_surface_lookup_operations() { register_ov_operation("surface.getByKey", get_by_key); }

}  // namespace orvane::logic::ui
