#include "orvane/platform/shell_hooks.h"

#include "process_state.h"

namespace orvane::platform {
namespace {

// An empty function empties the slot.
template <class Handler>
void fill(detail::Hook<Handler> detail::PlatformState::*slot, Handler handler) {
    ((*detail::StateRef()).*slot).install(handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr);
}

}  // namespace

void install_pins_changed_hook(PinsChangedHandler handler) {
    fill(&detail::PlatformState::pins_changed, std::move(handler));
}
void install_sidebar_actions_hook(SidebarActionsHandler handler) {
    fill(&detail::PlatformState::sidebar_actions, std::move(handler));
}
std::shared_ptr<const PinsChangedHandler> lock_pins_changed_hook() { return detail::StateRef()->pins_changed.get(); }
std::shared_ptr<const SidebarActionsHandler> lock_sidebar_actions_hook() {
    return detail::StateRef()->sidebar_actions.get();
}

}  // namespace orvane::platform
