#pragma once
// What the surface and UI-update code of this layer share.
#include <memory>
#include <string>

#include "orvane/base/hook_slot.h"
#include "session/process_state.h"

namespace orvane::ovapp {

class OvApp;

// Hands (surface id, reason) to the installed surface-closed notifier.
void notify_surface_closed(const std::string& surface_id, const std::string& reason);

// Removes the app's entry of the surface and its page links; whether the app
// held an entry.
bool forget_surface_entry(OvApp& app, const std::string& surface_id);

// The installed handler of its type (the layer's presenters, sinks and
// hooks), or null; installing null empties its slot.
template <class Handler>
std::shared_ptr<const Handler> installed_handler() {
    const detail::SessionStateRef state;
    return std::get<base::HookSlot<const Handler>>(state->handlers).get();
}
template <class Handler>
void install_handler(Handler handler) {
    const detail::SessionStateRef state;
    std::get<base::HookSlot<const Handler>>(state->handlers)
        .install(handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr);
}
// Installs `handler` unless one of its type is installed; false when one is.
template <class Handler>
bool install_handler_if_empty(Handler handler) {
    const detail::SessionStateRef state;
    return std::get<base::HookSlot<const Handler>>(state->handlers)
        .install_if_empty(std::make_shared<const Handler>(std::move(handler)));
}

}  // namespace orvane::ovapp
