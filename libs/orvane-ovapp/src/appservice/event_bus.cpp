/*
 * Keeps the callbacks that scripts register for named events and calls them when an event is
 * dispatched. Each script context lazily gets one registry in its store, holding a bus and the
 * counter for subscription ids. The bus maps a scope to its listeners in the order they were
 * added, where the empty scope stands for the whole app. Every bus operation takes the table
 * exclusively, so nothing that can run script may happen inside one. Dispatch therefore works on a
 * copy of the list, and removals move listeners out and destroy them afterwards.
 */
#include <orvane/ovapp/appservice/event_bus.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include <orvane/ovapp/appservice/runtime_context.h>
#include <vesk/async.h>

#include "common/log_line.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;

// An empty name counts as blank too, since all_of is true for an empty range. Only ASCII
// whitespace is considered.
bool is_blank(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// Same context and same script object.
bool same_script_object(const vesk::Value& a, const vesk::Value& b) {
    // Pointers are comparable only within one context and only for objects, so a primitive never
    // matches, not even itself. This is identity, not equality: two functions with the same source
    // text are different listeners.
    if (a.js_context() != b.js_context() || !a.is_object() || !b.is_object()) return false;
    return JS_VALUE_GET_PTR(a.raw()) == JS_VALUE_GET_PTR(b.raw());
}

}  // namespace

// Holds the table for one operation. Finding it taken means an operation
// re-entered the bus, which the design rules out: a panic.
class EventBus::Access {
public:
    explicit Access(const EventBus& bus) : bus_(bus) {
        // Throwing from the constructor means this object's destructor never runs, so the outer
        // operation that holds the flag keeps it.
        if (bus_.in_use_) throw std::logic_error("event bus already in use");
        bus_.in_use_ = true;
    }
    ~Access() { bus_.in_use_ = false; }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

private:
    const EventBus& bus_;
};

void EventBus::add(const EventScope& scope, EventListener listener) {
    Access access(*this);
    // Creates the scope's list on first use. Appending keeps subscription order, which is also the
    // order of dispatch.
    table_[scope].push_back(std::move(listener));
}

// Searches the app scope only and returns how many listeners of the same event are left there.
// With ids 1 and 2 on "a" and id 3 on "b", removing ("a", 1) returns 1, because the listener on
// "b" is not counted. An id that matches nothing leaves the list as it was.
std::size_t EventBus::remove_by_id(std::string_view event_name, std::uint64_t id) {
    if (is_blank(event_name)) return 0;
    // Destroying a listener may release its script callback, so the vector is declared outside the
    // block that holds the table.
    std::vector<EventListener> removed;  // released after access ends
    std::size_t remaining = 0;
    {
        Access access(*this);
        auto entry = table_.find(std::nullopt);
        if (entry == table_.end()) return 0;
        auto& list = entry->second;
        std::vector<EventListener> kept;
        kept.reserve(list.size());
        for (auto& listener : list) {
            if (listener.event_name != event_name || listener.id != id) {
                kept.push_back(std::move(listener));
            } else {
                removed.push_back(std::move(listener));
            }
        }
        list = std::move(kept);
        if (list.empty()) {
            // An emptied list is erased with its key, which lets has_scope answer from the key
            // alone.
            table_.erase(entry);
            return 0;
        }
        remaining = static_cast<std::size_t>(std::count_if(
            list.begin(), list.end(), [&](const EventListener& l) { return l.event_name == event_name; }));
    }
    return remaining;
}

// Without a callback, all app-scope listeners of the event go; with one, only those holding that
// same script object, however often it was added.
void EventBus::remove_by_callback(std::string_view event_name, const std::optional<vesk::Value>& callback) {
    if (is_blank(event_name)) return;
    // Declared before the access guard because locals are destroyed in reverse order: the guard
    // gives the table back first, then the callbacks are released.
    std::vector<EventListener> removed;  // released after access ends
    Access access(*this);
    auto entry = table_.find(std::nullopt);
    if (entry == table_.end()) return;
    auto& list = entry->second;
    std::vector<EventListener> kept;
    kept.reserve(list.size());
    for (auto& listener : list) {
        const bool matches = listener.event_name == event_name &&
                             (!callback || same_script_object(listener.callback, *callback));
        if (matches) {
            removed.push_back(std::move(listener));
        } else {
            kept.push_back(std::move(listener));
        }
    }
    list = std::move(kept);
    if (list.empty()) table_.erase(entry);
}

void EventBus::remove_scope(const EventScope& scope) {
    std::vector<EventListener> removed;
    Access access(*this);
    auto entry = table_.find(scope);
    if (entry == table_.end()) return;
    // Moved out rather than erased in place, so the callbacks outlive the guard here as well.
    removed = std::move(entry->second);
    table_.erase(entry);
}

// Returns a copy so that the caller can run callbacks with the table free; those callbacks may
// then subscribe or unsubscribe without hitting the re-entry check.
std::vector<EventListener> EventBus::listeners(const EventScope& scope) const {
    Access access(*this);
    auto entry = table_.find(scope);
    if (entry == table_.end()) return {};
    return entry->second;
}

bool EventBus::has_scope(const EventScope& scope) const {
    Access access(*this);
    return table_.contains(scope);
}

// Creates the registry on the first call for a context and finds the same one afterwards. The
// reference stays good only while the context's store keeps the registry.
EventBusRegistry& event_bus_registry(const vesk::Context& context) {
    auto& store = context.store();
    if (auto existing = store.get<EventBusRegistry>()) return *existing;
    auto created = std::make_shared<EventBusRegistry>();
    store.insert(created);
    auto stored = store.get<EventBusRegistry>();
    if (stored != created) throw std::logic_error("event bus registry was inserted above");
    return *stored;
}

// Adds to the app scope and returns the id that event_bus_unsubscribe expects. A blank name is
// refused before an id is taken.
vesk::Result<std::uint64_t> event_bus_subscribe(const vesk::Context& context, std::string_view event_name,
                                                vesk::Value callback) {
    if (is_blank(event_name)) {
        return std::unexpected(vesk::host_error(vesk::kCodeInternal, "event_name is required"));
    }
    auto& registry = event_bus_registry(context);
    const std::uint64_t id = registry.next_subscription_id++;
    registry.bus->add(std::nullopt, EventListener{std::string(event_name), std::move(callback), id});
    return id;
}

std::size_t event_bus_remove_listener(EventBus& bus, std::string_view event_name, std::uint64_t id) {
    return bus.remove_by_id(event_name, id);
}

std::size_t event_bus_unsubscribe(const vesk::Context& context, std::string_view event_name, std::uint64_t id) {
    // Returns before the lookup, which would otherwise create a registry just to find nothing.
    if (is_blank(event_name)) return 0;
    return event_bus_remove_listener(*event_bus_registry(context).bus, event_name, id);
}

void event_bus_off(const vesk::Context& context, std::string_view event_name,
                   std::optional<vesk::Value> callback) {
    if (!is_blank(event_name)) event_bus_registry(context).bus->remove_by_callback(event_name, callback);
    callback.reset();
}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far is removed first. Moving the weak pointer leaves the source
        // empty, so its own drop does nothing later.
        drop();
        event_name_ = std::move(other.event_name_);
        bus_ = std::move(other.bus_);
        id_ = other.id_;
    }
    return *this;
}

EventSubscription::~EventSubscription() { drop(); }

void EventSubscription::drop() noexcept {
    // The exchange makes a second drop a no-op. Locking fails once the bus is gone, and otherwise
    // keeps it alive during the removal.
    auto bus = std::exchange(bus_, {}).lock();
    if (!bus) return;
    try {
        event_bus_remove_listener(*bus, event_name_, id_);
    } catch (...) {
        // A drop never fails its owner.
    }
}

EventSubscription make_event_subscription(std::string event_name, const std::shared_ptr<EventBus>& bus,
                                          std::uint64_t id) {
    return EventSubscription(std::move(event_name), bus, id);
}

std::string event_scope_text(const EventScope& scope) {
    if (!scope) return "App";
    // Dumping as JSON quotes and escapes the id, so a string id p1 reads PageInstance("p1") in the
    // log.
    return fmt::format("PageInstance({})", nlohmann::json(*scope).dump());
}

// Takes its arguments by value because the coroutine suspends between listeners. Exceptions end
// the dispatch and are logged, not passed to the caller.
asio::awaitable<void> dispatch_app_bus_event(vesk::Context context, WorkerId worker, EventScope scope,
                                             std::string event_name, std::string payload_json) {
    std::string failure;
    try {
        // A snapshot: a listener removed by an earlier callback is still called in this round, and
        // one added meanwhile waits for the next event.
        auto listeners = event_bus_registry(context).bus->listeners(scope);
        if (listeners.empty()) co_return;
        const auto runtime_context = runtime_context_from_js_context(context);
        const std::string app_id = runtime_context ? runtime_context->app_id : std::string();
        ovapp::detail::log_service_event(Level::Info, {app_id}, "Dispatching {} scope={} handlers={}", event_name,
                                         event_scope_text(scope), listeners.size());
        // One value for the whole dispatch; no payload or one that is not JSON is undefined.
        vesk::Value argument = context.undefined();
        if (!payload_json.empty()) {
            if (auto parsed = context.parse_json(payload_json)) argument = std::move(*parsed);
        }
        const vesk::Value args[] = {argument};
        for (const auto& listener : listeners) {
            if (listener.event_name != event_name) continue;
            auto returned = listener.callback.call(args);
            // A returned promise is awaited before the next listener is called, so listeners run
            // strictly one after another.
            if (returned) returned = co_await vesk::await_value(context, *returned);
            // Only a script exception is reported to the context. Neither that nor another kind of
            // error stops the remaining listeners.
            if (!returned && returned.error().kind == vesk::ErrorKind::Thrown) {
                context.report_error(returned.error().thrown);
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        ovapp::detail::log_service_event(Level::Error, {}, "[Worker {}] Dispatch app bus event failed: {}", worker,
                                         failure);
    }
}

}  // namespace orvane::ovapp::appservice
