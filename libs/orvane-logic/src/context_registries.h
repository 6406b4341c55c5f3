#pragma once
// Per-context registries the installer sets up for members other parts fill:
// the handlers of `ov.shell.sidebarActions` and `ov.setMoreActions`, and the
// update manager's listeners, wired to the app's event bus.
//
// Threads: the worker thread of the context.
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic {

// Script handlers by action id. Kept in the context's store: the values live
// until the context is torn down.
struct ActionHandlerRegistry {
    std::map<std::string, vesk::Value, std::less<>> handlers;
};
struct SidebarActionHandlerRegistry : ActionHandlerRegistry {
    std::uint64_t generation = 0;  // the one the handlers are subscribed under
};
// The more actions this context set last. When the context ends and they are
// still the app's, the app's list is emptied (ui/host_menus.cpp).
struct MoreActionHandlerRegistry : ActionHandlerRegistry {
    std::string app_id;
    std::uint64_t generation = 0;
    std::size_t count = 0;
    ~MoreActionHandlerRegistry();
};

// The update manager of a context: the listeners its "UpdateReady" and
// "UpdateFailed" events go to, in registration order, the manager object
// handed out for the bound app, and the last payload of each kind, which a
// listener registered later receives once at registration.
struct UpdateManagerRegistry {
    using Listeners = std::vector<std::pair<std::uint64_t, vesk::Value>>;
    bool wired = false;
    Listeners ready_listeners;
    Listeners failed_listeners;
    std::optional<std::string> bound_app_id;
    std::optional<vesk::Value> manager;
    std::optional<vesk::Value> pending_ready;
    std::optional<vesk::Value> pending_failed;
    std::uint64_t last_listener_id = 0;  // shared by both kinds, never reused
};

// The context's registry, created empty on first use; null while the context
// is torn down (its store is closed).
std::shared_ptr<SidebarActionHandlerRegistry> sidebar_action_handler_registry(const vesk::Context& context);
std::shared_ptr<MoreActionHandlerRegistry> more_action_handler_registry(const vesk::Context& context);

// The update-manager registry, subscribed once to the app event bus's
// "UpdateReady" and "UpdateFailed" (each event's payload goes to the
// registry's listeners of that kind, after it became the pending payload of
// that kind; a listener that throws is logged and stays). A failed subscription fails with the
// bus's error and leaves the registry unwired; a closed store fails with
// E_INVALID_STATE.
vesk::Result<std::shared_ptr<UpdateManagerRegistry>> ensure_update_manager_wiring(const vesk::Context& context);

// Registers `ov.host.checkUpdate` (update_offers.h).
void register_update_operations();

}  // namespace orvane::logic
