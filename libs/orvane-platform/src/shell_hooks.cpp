#include "orvane/platform/shell_hooks.h"

#include <mutex>

namespace orvane::platform {
namespace {

template <class Handler>
struct HookSlot {
    std::mutex mutex;
    std::shared_ptr<const Handler> handler;

    void fill(Handler h) {
        auto next = h ? std::make_shared<const Handler>(std::move(h)) : nullptr;
        std::lock_guard lock(mutex);
        handler.swap(next);
        // The earlier handler goes with `next`, after the lock is released.
    }
    std::shared_ptr<const Handler> get() {
        std::lock_guard lock(mutex);
        return handler;
    }
};

HookSlot<PinsChangedHandler>& pins_slot() {
    static auto* slot = new HookSlot<PinsChangedHandler>;  // used until exit
    return *slot;
}

HookSlot<SidebarActionsHandler>& sidebar_slot() {
    static auto* slot = new HookSlot<SidebarActionsHandler>;
    return *slot;
}

}  // namespace

void install_pins_changed_hook(PinsChangedHandler handler) { pins_slot().fill(std::move(handler)); }
void install_sidebar_actions_hook(SidebarActionsHandler handler) { sidebar_slot().fill(std::move(handler)); }
std::shared_ptr<const PinsChangedHandler> lock_pins_changed_hook() { return pins_slot().get(); }
std::shared_ptr<const SidebarActionsHandler> lock_sidebar_actions_hook() { return sidebar_slot().get(); }

}  // namespace orvane::platform
