/*
 * Keeps the handlers, surface state and panel data that window code shares, all inside the
 * registered owner's state. Keyed data mostly goes through slot, whose registries are used one
 * call at a time; plain maps, sets and lists go through locked_slot, which hands out the value
 * together with its lock. The visibility handler and the chrome panel operations share one further
 * mutex. Handlers are held by shared pointer, so a caller that fetched one can still run it after
 * it has been replaced or removed.
 */
#include <orvane/windows/contract_registries.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "process_state.h"

namespace orvane::windows {
namespace {

using namespace detail;

// The registered owner's registry of type T, for the statement that asks.
template <class T>
T& slot(const StateRef& state = StateRef()) {
    // The default StateRef is a temporary that lives to the end of the calling statement, so use
    // the reference within that statement and do not store it.
    return std::get<T>(state->registries);
}

// Locked access to the registered owner's value of type T. Unleased: the host
// keeps its WindowsContract for the whole run.
template <class T>
Locked<T> locked_slot() {
    // This StateRef is gone after the statement; only the reference into the state is carried on
    // to the Locked.
    auto& guarded = std::get<Guarded<T>>(StateRef()->guarded);
    return Locked<T>(guarded.mutex, guarded.value);
}

}  // namespace

// ---------------------------------------------------------------- close handlers

void register_surface_close_handler(std::string_view surface_key, CloseHandler handler) {
    slot<CloseHandlers>().put(surface_key, std::make_shared<const CloseHandler>(std::move(handler)));
}

std::shared_ptr<const CloseHandler> surface_close_handler(std::string_view surface_key) {
    return slot<CloseHandlers>().get(surface_key).value_or(nullptr);
}

// ---------------------------------------------------------------- per-surface state

void register_surface_state_object(std::string_view surface_id, SurfaceStateObject object) {
    // Stored first, so that the layout requested below already finds the new object. Without a
    // backend the object stays registered and no layout is requested.
    slot<SurfaceStates>().put(surface_id, std::move(object));
    // Outside the registry's lock: the backend's layout reads this registry.
    if (auto backend = host_backend()) (*backend)->layout_surface_window(surface_id);
}

std::optional<SurfaceStateObject> lookup_surface_state_object(std::string_view surface_id) {
    return slot<SurfaceStates>().get(surface_id);
}

// ---------------------------------------------------------------- chrome-event handlers

void register_chrome_event_handler(std::string_view window_key, ChromeEventHandler handler) {
    slot<ChromeHandlers>().put(window_key, std::make_shared<const ChromeEventHandler>(std::move(handler)));
}

// Hands out the whole map under its lock. Drop the result before registering or removing a
// chrome-event handler, which goes through the same registry.
Locked<ChromeEventHandlerMap> chrome_event_handlers() { return slot<ChromeHandlers>().lock(); }

// ---------------------------------------------------------------- window removal

void remove_host_window_key(std::string_view window_key) {
    // Four separate steps, not one atomic removal: another thread may find the close handler gone
    // and the key handler still there. Panel entries, tabs, headers and edges stay.
    slot<CloseHandlers>().remove(window_key);
    slot<ChromeHandlers>().remove(window_key);
    slot<SurfaceStates>().remove(window_key);
    slot<KeyHandlers>().remove(window_key);
}

// ---------------------------------------------------------------- panel registries

void set_aside_panel_entries(std::vector<PanelEntry> entries) {
    // An empty list is stored as no entry; panel_entries gives an empty vector either way.
    if (entries.empty()) {
        slot<PanelEntries>().remove(kAsidePanelSurfaceId);
    } else {
        slot<PanelEntries>().put(kAsidePanelSurfaceId, std::move(entries));
    }
}

std::vector<PanelEntry> panel_entries(std::string_view surface_id) {
    return slot<PanelEntries>().get(surface_id).value_or(std::vector<PanelEntry>{});
}

void set_aside_panel_edge(std::uint8_t edge) {
    auto edges = locked_slot<PanelEdgeMap>();
    // Codes below kNoEdge are recorded, replacing an earlier one; kNoEdge and anything above it
    // clears the record.
    if (edge < kNoEdge) {
        edges->insert_or_assign(std::string(kAsidePanelSurfaceId), edge);
    } else if (auto it = edges->find(kAsidePanelSurfaceId); it != edges->end()) {
        edges->erase(it);
    }
}

std::vector<std::pair<std::string, std::uint8_t>> panel_edges() {
    auto edges = locked_slot<PanelEdgeMap>();
    // The copy is built before the lock is released, so the caller can walk it without holding up
    // writers.
    return {edges->begin(), edges->end()};
}

void set_panel_edge_override(std::string_view surface_key, std::uint8_t edge) {
    // Same rule for kNoEdge as set_aside_panel_edge, but a separate registry: an override does not
    // show up in panel_edges, nor a recorded edge in panel_edge_override.
    if (edge < kNoEdge) {
        slot<PanelEdgeOverrides>().put(surface_key, edge);
    } else {
        slot<PanelEdgeOverrides>().remove(surface_key);
    }
}

std::optional<std::uint8_t> panel_edge_override(std::string_view surface_key) {
    return slot<PanelEdgeOverrides>().get(surface_key);
}

void set_aside_panel_present(bool present) {
    auto ids = locked_slot<PresenceSet>();
    if (present) {
        // Presence is a set, not a count: after two calls with true, one call with false makes the
        // panel absent.
        ids->emplace(kAsidePanelSurfaceId);
    } else if (auto it = ids->find(kAsidePanelSurfaceId); it != ids->end()) {
        ids->erase(it);
    }
}

bool contract_id_set_contains(std::string_view surface_id) {
    auto ids = locked_slot<PresenceSet>();
    return ids->find(surface_id) != ids->end();
}

void set_panel_tabs(std::string_view surface_id, PanelTabs tabs) {
    slot<PanelTabsRegistry>().put(surface_id, std::move(tabs));
}
void remove_panel_tabs(std::string_view surface_id) { slot<PanelTabsRegistry>().remove(surface_id); }
std::optional<PanelTabs> panel_tabs(std::string_view surface_id) {
    return slot<PanelTabsRegistry>().get(surface_id);
}

void set_panel_header(std::string_view surface_id, PanelHeader header) {
    slot<PanelHeaders>().put(surface_id, std::move(header));
}
void remove_panel_header(std::string_view surface_id) { slot<PanelHeaders>().remove(surface_id); }
std::optional<PanelHeader> panel_header(std::string_view surface_id) {
    return slot<PanelHeaders>().get(surface_id);
}

// ---------------------------------------------------------------- single-object slots

void install_visibility_handler(VisibilityHandler handler) {
    // Allocated before the lock is taken. After the swap this variable holds the previous handler,
    // and being declared first it is destroyed last, so that handler is released outside the
    // mutex.
    auto boxed = std::make_shared<const VisibilityHandler>(std::move(handler));
    const StateRef state;
    std::lock_guard lock(state->handlers.mutex);
    state->handlers.visibility.swap(boxed);
}

// Unleased, as locked_slot: the host keeps its WindowsContract for the whole run.
Locked<std::shared_ptr<const VisibilityHandler>> visibility_handler_slot() {
    // The same mutex guards the chrome panel operations, so drop the result before calling
    // install_chrome_panel_ops or installed_chrome_panel_ops on this thread.
    auto& handlers = StateRef()->handlers;
    return Locked<std::shared_ptr<const VisibilityHandler>>(handlers.mutex, handlers.visibility);
}

void install_chrome_panel_ops(std::shared_ptr<const ChromePanelOps> ops) {
    const StateRef state;
    std::lock_guard lock(state->handlers.mutex);
    // The previous operations end up in the parameter, which outlives the lock guard. Passing null
    // uninstalls.
    state->handlers.chrome_panel.swap(ops);
}

std::shared_ptr<const ChromePanelOps> installed_chrome_panel_ops() {
    const StateRef state;
    std::lock_guard lock(state->handlers.mutex);
    return state->handlers.chrome_panel;
}

// ---------------------------------------------------------------- key handlers

void register_surface_key_handler(std::string_view surface_id, std::shared_ptr<SurfaceKeyHandler> handler) {
    // Null unregisters, so a null from surface_key_handler means that no handler is registered.
    if (!handler) {
        slot<KeyHandlers>().remove(surface_id);
        return;
    }
    slot<KeyHandlers>().put(surface_id, std::move(handler));
}

std::shared_ptr<SurfaceKeyHandler> surface_key_handler(std::string_view surface_id) {
    return slot<KeyHandlers>().get(surface_id).value_or(nullptr);
}

// ---------------------------------------------------------------- host-window listeners

void add_host_window_listener(HostWindowListener listener) {
    auto shared = std::make_shared<const HostWindowListener>(std::move(listener));
    // The temporary Locked holds the lock for this statement alone. Listeners are appended without
    // a check for duplicates; one added twice is in the list twice.
    locked_slot<HostWindowListenerList>()->push_back(std::move(shared));
}

// The list stays locked while the result lives, so a listener run during that time must not call
// add_host_window_listener.
Locked<HostWindowListenerList> host_window_listeners() {
    return locked_slot<HostWindowListenerList>();
}

}  // namespace orvane::windows
