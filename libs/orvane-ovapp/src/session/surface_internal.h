#pragma once
// What the surface and UI-update code of this layer share.
#include <memory>
#include <string>

#include "orvane/base/hook_slot.h"

namespace orvane::ovapp {

class OvApp;

// Hands (surface id, reason) to the installed surface-closed notifier.
void notify_surface_closed(const std::string& surface_id, const std::string& reason);

// Removes the app's entry of the surface and its page links; whether the app
// held an entry.
bool forget_surface_entry(OvApp& app, const std::string& surface_id);

// One process-wide slot per handler type (the layer's presenters, sinks and
// hooks); installing null empties it.
template <class Handler>
base::HookSlot<const Handler>& handler_slot() {
    // Leaked: read by surface threads until exit.
    static auto* slot = new base::HookSlot<const Handler>;
    return *slot;
}
template <class Handler>
void install_handler(Handler handler) {
    handler_slot<Handler>().install(handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr);
}

}  // namespace orvane::ovapp
