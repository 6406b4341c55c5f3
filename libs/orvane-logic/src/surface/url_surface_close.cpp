/*
 * Carries a browser-tab handle from open to closed. The listener made while watching filters tab
 * events by id and hands a match to the finishing function, which a caller ending the tab itself
 * can also call directly. That function clears the registry entry, then uses the handle's "alive"
 * property as the gate that lets the callbacks run once, whichever path arrives first. The
 * `activate` function stands apart and relays to the handle's "show".
 */
#include "surface/url_surface_close.h"

#include <memory>
#include <utility>
#include <vector>

#include "orvane/ovapp/appservice/event_bus.h"
#include "surface/surface_options.h"

namespace orvane::logic::surface {
namespace {

// Drops the registry entry of `surface_id` when it is `handle`.
vesk::Result<void> forget_registered(const vesk::Context& context, const vesk::Value& handle,
                                     std::string_view surface_id) {
    auto registry = context.global().get("__ovSurfaces");
    if (!registry) return std::unexpected(std::move(registry.error()));
    // No registry object means there is nothing to drop, which counts as success.
    if (!registry->is_object()) return {};
    auto entry = registry->get(surface_id);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The id may by now belong to another handle; comparing identity keeps that other entry in
    // place.
    auto same = same_script_value(context, *entry, handle);
    if (!same) return std::unexpected(std::move(same.error()));
    if (!*same) return {};
    auto remove = global_member(context, "Reflect", "deleteProperty");
    if (!remove) return std::unexpected(std::move(remove.error()));
    const vesk::Value args[] = {*registry, context.string(surface_id)};
    if (auto removed = remove->call(args); !removed) return std::unexpected(std::move(removed.error()));
    return {};
}

// The text at `name` of `event`, if it is one.
std::optional<std::string> text_member(const vesk::Value& event, std::string_view name) {
    if (!event.is_object()) return std::nullopt;
    auto value = event.get(name);
    // A getter that throws is treated like a missing member, so a malformed event falls back to
    // the callers' defaults.
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string();
}

}  // namespace

// Unlike ===, Object.is finds NaN equal to itself and tells 0 from -0; for objects and functions
// it is plain identity, which is what the registry and listener checks rely on.
vesk::Result<bool> same_script_value(const vesk::Context& context, const vesk::Value& a, const vesk::Value& b) {
    auto is = global_member(context, "Object", "is");
    if (!is) return std::unexpected(std::move(is.error()));
    const vesk::Value args[] = {a, b};
    auto same = is->call(args);
    if (!same) return std::unexpected(std::move(same.error()));
    return same->as_bool().value_or(false);
}

vesk::Result<void> finish_url_surface_close(const vesk::Context& context, const vesk::Value& handle,
                                            const vesk::Value& callbacks, std::optional<std::string_view> surface_id,
                                            std::string_view reason) {
    // This runs before the alive test, so a handle that is already closed still loses its entry;
    // an error here returns with the handle's flags untouched.
    if (surface_id)
        if (auto forgotten = forget_registered(context, handle, *surface_id); !forgotten) return forgotten;
    auto alive = handle.get("alive");
    if (!alive) return std::unexpected(std::move(alive.error()));
    if (alive->as_bool() != true) return {};
    // Both flags drop before the callbacks run: a callback that closes the handle again then stops
    // at the alive test instead of starting a second round.
    for (const char* flag : {"alive", "visible"})
        if (auto set = handle.set(flag, context.boolean(false)); !set) return set;
    auto event = context.new_object();
    if (auto set = event.set("reason", context.string(reason)); !set) return set;
    // A snapshot: a callback that adds or removes callbacks changes the next close only.
    std::vector<vesk::Value> snapshot;
    if (callbacks.is_array()) {
        auto length = callbacks.get("length");
        if (!length) return std::unexpected(std::move(length.error()));
        const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
        for (std::uint32_t i = 0; i < count; ++i) {
            auto callback = callbacks.get(i);
            if (!callback) return std::unexpected(std::move(callback.error()));
            snapshot.push_back(std::move(*callback));
        }
    }
    // One event object is shared, so a change one callback makes to it is seen by the next.
    const vesk::Value args[] = {event};
    for (const auto& callback : snapshot)
        if (callback.is_function()) (void)callback.call(args);
    return {};
}

vesk::Result<std::uint64_t> watch_url_surface_close(const vesk::Context& context, const vesk::Value& handle,
                                                    const vesk::Value& callbacks, std::string surface_id,
                                                    std::optional<std::string> registry_key) {
    // The id is known only once subscribed; until the close it stays armed.
    auto subscription = std::make_shared<std::optional<std::uint64_t>>();
    auto listener = context.new_function(
        "", 1,
        [handle, callbacks, surface_id, registry_key = registry_key.value_or(surface_id),
         subscription](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            const auto event = call.arg(0);
            if (text_member(event, "id").value_or("") != surface_id) return call.context.undefined();
            const auto reason = text_member(event, "reason").value_or("user");
            if (auto done = finish_url_surface_close(call.context, handle, callbacks, registry_key, reason); !done)
                return std::unexpected(std::move(done.error()));
            // Released after the finish, so a failed finish leaves the listener subscribed. The
            // exchange empties the shared cell, which keeps a repeated event from unsubscribing
            // the same id twice.
            if (auto id = std::exchange(*subscription, std::nullopt))
                (void)ovapp::appservice::event_bus_unsubscribe(call.context, kBrowserTabClosedEvent, *id);
            return call.context.undefined();
        });
    auto id = ovapp::appservice::event_bus_subscribe(context, kBrowserTabClosedEvent, std::move(listener));
    if (!id) return id;
    *subscription = *id;
    return id;
}

vesk::Value new_url_surface_activate(const vesk::Context& context) {
    return context.new_function("activate", 0, [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto capability = call.context.new_promise();
        if (!capability) return std::unexpected(std::move(capability.error()));
        auto show = call.this_value.get("show");
        // A failed read of "show" is moved on as the result, so it and a failed call reach the
        // same reject below.
        vesk::Result<vesk::Value> shown = show ? show->call({}, call.this_value) : std::move(show);
        // Resolving with the result adopts it when it is a promise.
        if (shown) (void)capability->resolve(*shown);
        else (void)capability->reject(shown.error());
        return capability->promise;
    });
}

}  // namespace orvane::logic::surface
