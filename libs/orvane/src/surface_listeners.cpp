#include "orvane/host/surface_listeners.h"

#include <memory>

#include "orvane/base/once_slot.h"

namespace orvane::host {
namespace {

constinit base::OnceSlot<SurfaceListenerNotifier> g_notifier;

}  // namespace

bool install_surface_listener_notifier(SurfaceListenerNotifier notifier) {
    if (!notifier) return false;
    return g_notifier.set(std::make_unique<SurfaceListenerNotifier>(std::move(notifier))).second;
}

bool notify_surface_listeners(std::string_view surface_id, std::int32_t code) {
    const auto* notifier = g_notifier.get();
    if (!notifier) return false;
    (*notifier)(surface_id, code);
    return true;
}

}  // namespace orvane::host
