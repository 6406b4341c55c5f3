/*
 * Creates the per-context registries on demand and connects the update manager's registry to the
 * app's event bus. Each event passes through a forwarder, which stores the payload as pending and
 * then calls the listeners of that kind.
 */
#include "context_registries.h"

#include <string_view>

#include "orvane/log/logging.h"
#include "orvane/ovapp/appservice/event_bus.h"

namespace orvane::logic {
namespace {

constexpr std::string_view kUpdateManagerLog = "orvane_logic::update";

// The closed check comes first, so a context being torn down gets null instead of a new registry.
template <typename Registry>
std::shared_ptr<Registry> registry_in(const vesk::Context& context) {
    auto& store = context.store();
    if (store.closed()) return nullptr;
    return store.get_or_emplace<Registry>();
}

// A bus listener that keeps the event's payload as the pending one of its
// kind and hands it to the registry's listeners of that kind.
vesk::Value forwarder(const vesk::Context& context, std::weak_ptr<UpdateManagerRegistry> registry, bool ready) {
    return context.new_function("", 1, [registry, ready](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        // The bus listener holds the registry weakly; once the registry is gone, an event is
        // ignored.
        auto held = registry.lock();
        if (!held) return call.context.undefined();
        (ready ? held->pending_ready : held->pending_failed) = call.arg(0);
        // A snapshot: a listener may register or remove listeners meanwhile.
        const auto listeners = ready ? held->ready_listeners : held->failed_listeners;
        // Drops the strong reference before script runs, so this call does not keep the registry
        // alive; the loop needs only its own copy of the listeners.
        held.reset();
        const vesk::Value args[] = {call.arg(0)};
        for (const auto& listener : listeners)
            if (auto called = listener.second.call(args); !called)
                log::warn(kUpdateManagerLog, "Update callback invocation failed; keeping the pending event: {}",
                          called.error().message);
        return call.context.undefined();
    });
}

}  // namespace

std::shared_ptr<SidebarActionHandlerRegistry> sidebar_action_handler_registry(const vesk::Context& context) {
    return registry_in<SidebarActionHandlerRegistry>(context);
}

std::shared_ptr<MoreActionHandlerRegistry> more_action_handler_registry(const vesk::Context& context) {
    return registry_in<MoreActionHandlerRegistry>(context);
}

vesk::Result<std::shared_ptr<UpdateManagerRegistry>> ensure_update_manager_wiring(const vesk::Context& context) {
    auto registry = registry_in<UpdateManagerRegistry>(context);
    if (!registry) return std::unexpected(vesk::host_error("E_INVALID_STATE", "the context is being torn down"));
    // Without this early return, a second call would subscribe again and listeners would get each
    // event twice.
    if (registry->wired) return registry;
    for (const auto& [event, ready] : {std::pair<std::string_view, bool>{"UpdateReady", true}, {"UpdateFailed", false}})
        if (auto subscribed = ovapp::appservice::event_bus_subscribe(context, event, forwarder(context, registry, ready));
            !subscribed)
            return std::unexpected(std::move(subscribed.error()));
    // Set only after both subscriptions succeeded.
    registry->wired = true;
    return registry;
}

}  // namespace orvane::logic
