/*
 * Keeps one process-wide notifier, installed at most once, and hands surface codes to it.
 */
#include "orvane/host/surface_listeners.h"

#include <memory>

#include "process_state.h"

namespace orvane::host {

bool install_surface_listener_notifier(SurfaceListenerNotifier notifier) {
    // Refused before it can occupy the only slot, so a real notifier can still follow.
    if (!notifier) return false;
    return detail::StateRef()->installed.set_once(&detail::Installed::surface_listener_notifier,
                                                  std::make_shared<const SurfaceListenerNotifier>(std::move(notifier)));
}

bool notify_surface_listeners(std::string_view surface_id, std::int32_t code) {
    const auto notifier = detail::StateRef()->installed.get(&detail::Installed::surface_listener_notifier);
    // False means that no notifier is installed.
    if (!notifier) return false;
    (*notifier)(surface_id, code);
    return true;
}

}  // namespace orvane::host
