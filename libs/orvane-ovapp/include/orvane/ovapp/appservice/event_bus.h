#pragma once
// EventBus: the per-logic-context table of named-event listeners through which
// the host delivers app events to script callbacks.
//
// Listeners are kept per scope (the app scope, or a page's scope text) in
// insertion order. Subscription ids count from 0 per context and are never
// reused. A name is "blank" when empty or white space only; names are stored
// exactly as given ("  a" does not match "a").
//
// Threads: the bus lives in its context's store and is used only on that
// context's worker thread. No operation calls script code while it holds the
// table, and released callbacks are dropped after the table is let go, so a
// callback's release may itself touch the bus.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

struct EventListener {
    std::string event_name;
    vesk::Value callback;
    std::uint64_t id = 0;
};

// nullopt is the app scope.
using EventScope = std::optional<std::string>;

class EventBus {
public:
    // Appends a listener to `scope`'s list (creating the list).
    void add(const EventScope& scope, EventListener listener);

    // Removes the app-scope listener with this name and id; returns how many
    // app-scope listeners of that name remain (0 for a blank name or when the
    // app scope has no list). A list left empty is removed.
    std::size_t remove_by_id(std::string_view event_name, std::uint64_t id);

    // Removes the app-scope listeners of this name: all of them when
    // `callback` is none, else those whose callback is the same script object.
    // A blank name changes nothing.
    void remove_by_callback(std::string_view event_name, const std::optional<vesk::Value>& callback);

    // Removes the whole list of a scope.
    void remove_scope(const EventScope& scope);

    // A copy of `scope`'s list, in insertion order (empty when none).
    std::vector<EventListener> listeners(const EventScope& scope) const;

    // Whether `scope` has a list.
    bool has_scope(const EventScope& scope) const;

private:
    // Single-threaded exclusive access to the table.
    class Access;
    mutable bool in_use_ = false;
    std::unordered_map<EventScope, std::vector<EventListener>> table_;
};

// What the context's store holds: the bus and the context's subscription counter.
struct EventBusRegistry {
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    std::uint64_t next_subscription_id = 0;
};

// The context's bus registry, created on first use (counter at 0). Throws
// std::logic_error "event bus registry was inserted above" (a panic) when the
// store does not hand back what it was just given.
EventBusRegistry& event_bus_registry(const vesk::Context& context);

// Adds `callback` to the app scope under `event_name` and returns its id.
// A blank name fails with host error E_INTERNAL "event_name is required"
// (the callback is released).
vesk::Result<std::uint64_t> event_bus_subscribe(const vesk::Context& context, std::string_view event_name,
                                                vesk::Value callback);

// Removes the app-scope listener with that name and id; returns how many
// listeners of that name remain in the app scope. Blank names give 0. A count
// of 0 tells the caller to stop the event's native source.
std::size_t event_bus_unsubscribe(const vesk::Context& context, std::string_view event_name, std::uint64_t id);

// The work of event_bus_unsubscribe on a bus already in hand.
std::size_t event_bus_remove_listener(EventBus& bus, std::string_view event_name, std::uint64_t id);

// Removes every app-scope listener of the name, or only those whose callback
// is `callback` (the same script object). Blank names change nothing. The
// given callback is released at the end.
void event_bus_off(const vesk::Context& context, std::string_view event_name,
                   std::optional<vesk::Value> callback);

// A native hold on one listener: dropping it removes the listener when the bus
// still exists. It does not keep the bus alive. Worker thread only.
class EventSubscription {
public:
    EventSubscription(std::string event_name, std::weak_ptr<EventBus> bus, std::uint64_t id)
        : event_name_(std::move(event_name)), bus_(std::move(bus)), id_(id) {}
    EventSubscription(EventSubscription&& other) noexcept = default;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    ~EventSubscription();

    const std::string& event_name() const { return event_name_; }
    std::uint64_t id() const { return id_; }

private:
    void drop() noexcept;
    std::string event_name_;
    std::weak_ptr<EventBus> bus_;
    std::uint64_t id_ = 0;
};

EventSubscription make_event_subscription(std::string event_name, const std::shared_ptr<EventBus>& bus,
                                          std::uint64_t id);

// "App", or "PageInstance(" + the id as a JSON string + ")".
std::string event_scope_text(const EventScope& scope);

// Delivers a named event to `scope`'s listeners of the context's bus: copies
// the whole list of the scope first (listeners added or removed meanwhile do
// not change this dispatch), logs "Dispatching {} scope={} handlers={}" with
// the copy's size (every name), then calls each copied listener whose name
// equals `event_name` byte for byte with one payload value shared by all of
// them (parsed from `payload_json`; empty or not JSON: undefined), one after
// the other, awaiting a returned promise before the next. A throw or a
// rejection is reported on the context's console and the next listener is
// called. An empty list: nothing, not even the log line. Must run on the
// context's worker loop.
asio::awaitable<void> dispatch_app_bus_event(vesk::Context context, WorkerId worker, EventScope scope,
                                             std::string event_name, std::string payload_json);

}  // namespace orvane::ovapp::appservice
