#include "orvane/host/surface_listeners.h"

#include <memory>

#include "process_state.h"

namespace orvane::host {

bool install_surface_listener_notifier(SurfaceListenerNotifier notifier) {
    if (!notifier) return false;
    return detail::StateRef()->surface_listener_notifier.set(std::make_unique<SurfaceListenerNotifier>(std::move(notifier))).second;
}

bool notify_surface_listeners(std::string_view surface_id, std::int32_t code) {
    const detail::StateRef state;
    const auto* notifier = state->surface_listener_notifier.get();
    if (!notifier) return false;
    (*notifier)(surface_id, code);
    return true;
}

}  // namespace orvane::host
