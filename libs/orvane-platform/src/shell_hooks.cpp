#include "orvane/platform/shell_hooks.h"

#include "orvane/windows/hook_slot.h"

namespace orvane::platform {
namespace {

template <class Handler>
using Slot = windows::HookSlot<const Handler>;

Slot<PinsChangedHandler>& pins_slot() {
    static auto* slot = new Slot<PinsChangedHandler>;  // used until exit
    return *slot;
}

Slot<SidebarActionsHandler>& sidebar_slot() {
    // Leaked: a late sidebar action may come during exit.
    static auto* slot = new Slot<SidebarActionsHandler>;
    return *slot;
}

// An empty function empties the slot.
template <class Handler>
void fill(Slot<Handler>& slot, Handler handler) {
    slot.install(handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr);
}

}  // namespace

void install_pins_changed_hook(PinsChangedHandler handler) { fill(pins_slot(), std::move(handler)); }
void install_sidebar_actions_hook(SidebarActionsHandler handler) { fill(sidebar_slot(), std::move(handler)); }
std::shared_ptr<const PinsChangedHandler> lock_pins_changed_hook() { return pins_slot().get(); }
std::shared_ptr<const SidebarActionsHandler> lock_sidebar_actions_hook() { return sidebar_slot().get(); }

}  // namespace orvane::platform
