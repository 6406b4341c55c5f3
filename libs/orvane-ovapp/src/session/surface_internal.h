#pragma once
// What the surface and UI-update code of this layer share.
#include <memory>
#include <string>

#include "session/process_state.h"

namespace orvane::ovapp {

class OvApp;

// Hands (surface id, reason) to the installed surface-closed notifier.
void notify_surface_closed(const std::string& surface_id, const std::string& reason);

// Removes the app's entry of the surface and its page links; whether the app
// held an entry.
bool forget_surface_entry(OvApp& app, const std::string& surface_id);

// The layer's presenters, sinks and hooks as the host handed them in
// (detail::SessionInstalled), or null; installing an empty one removes it.
template <class Handler>
using InstalledHandler = std::shared_ptr<const Handler> detail::SessionInstalled::*;
template <class Handler>
std::shared_ptr<const Handler> installed_handler(InstalledHandler<Handler> member) {
    return detail::SessionStateRef()->installed.get(member);
}
template <class Handler>
void install_handler(InstalledHandler<Handler> member, Handler handler) {
    detail::SessionStateRef()->installed.replace(
        member, handler ? std::make_shared<const Handler>(std::move(handler)) : std::shared_ptr<const Handler>());
}
// Installs `handler` unless one is installed; false when one is.
template <class Handler>
bool install_handler_if_empty(InstalledHandler<Handler> member, Handler handler) {
    return detail::SessionStateRef()->installed.set_once(member, std::make_shared<const Handler>(std::move(handler)));
}

}  // namespace orvane::ovapp
