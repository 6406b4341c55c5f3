#pragma once
// The process-wide slots and registries through which the platform surface
// layer, the window host, the shell runtime and the shell chrome hand each other
// window-side objects without depending on one another.
//
// Every slot is created on first use and guarded by its own lock, held only for
// the map operation and the copy. Readers get copies (or clones of shared
// pointers), never references into a map, and call handlers after the lock is
// gone. Missing entries are never errors: readers get null, false or an empty
// list. Registries keyed by text copy the key.
//
// Threads: every function may be called from any thread.
#include <orvane/windows/chrome.h>
#include <orvane/windows/hook_slot.h>
#include <orvane/windows/host_backend.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::windows {

// Surface id under which the platform writes the aside-panel registries.
inline constexpr std::string_view kAsidePanelSurfaceId = "ov.aside-panel";

// Edge byte meaning "no edge": the writer passes it to remove the entry.
inline constexpr std::uint8_t kNoEdge = 4;

// ---------------------------------------------------------------- close handlers
// Filled by the platform surface layer for each surface window it creates (its
// handler closes that surface with the reason "user"); read by the window host's
// surface close button, which runs the handler on a thread of its own.

using CloseHandler = std::function<void()>;

// Inserts or replaces the handler under `surface_key`; a replaced one is released.
void register_surface_close_handler(std::string_view surface_key, CloseHandler handler);
// The handler under `surface_key`, or null.
std::shared_ptr<const CloseHandler> surface_close_handler(std::string_view surface_key);

// ---------------------------------------------------------------- per-surface state
// The shell runtime stores its record of each surface window here; the window
// host and the chrome read it during layout and painting.

// A shared object of any type together with its type identity.
class SurfaceStateObject {
public:
    SurfaceStateObject() = default;

    template <class T>
    static SurfaceStateObject of(std::shared_ptr<T> object) {
        SurfaceStateObject s;
        s.type_ = typeid(T);
        s.object_ = std::move(object);
        return s;
    }

    // The object as a T when it was stored as a T; null for any other type.
    template <class T>
    std::shared_ptr<T> as() const {
        if (!object_ || type_ != std::type_index(typeid(T))) return nullptr;
        return std::static_pointer_cast<T>(object_);
    }

    bool empty() const { return object_ == nullptr; }
    std::type_index type() const { return type_; }

private:
    std::type_index type_ = typeid(void);
    std::shared_ptr<void> object_;
};

// Inserts or replaces the object under `surface_id`, lets the lock go, then asks
// the installed backend to lay the surface's window out again (layout_surface_window);
// without a backend only the registration happens.
void register_surface_state_object(std::string_view surface_id, SurfaceStateObject object);

template <class T>
void register_surface_state_object(std::string_view surface_id, std::shared_ptr<T> object) {
    register_surface_state_object(surface_id, SurfaceStateObject::of(std::move(object)));
}

// The object under `surface_id`; none when absent.
std::optional<SurfaceStateObject> lookup_surface_state_object(std::string_view surface_id);

// ---------------------------------------------------------------- chrome-event handlers
// Filled by the shell runtime per window it owns; the window host's chrome command
// dispatch looks the window's key up, clones the handler, lets the lock go and
// posts a task to the window's thread that calls it.

using ChromeEventHandler = std::function<void(ChromeEvent)>;
using ChromeEventHandlerMap =
    std::unordered_map<std::string, std::shared_ptr<const ChromeEventHandler>, TextKeyHash,
                       std::equal_to<>>;

// Inserts or replaces the handler under `window_key`.
void register_chrome_event_handler(std::string_view window_key, ChromeEventHandler handler);
// Locked access to the registry, for the window host.
Locked<ChromeEventHandlerMap> chrome_event_handlers();

// ---------------------------------------------------------------- window removal

// Removes `window_key` from the close-handler, chrome-event-handler,
// per-surface state and key-handler registries, each under its own lock. The
// window host calls it when it destroys a host window; nothing else removes
// those entries.
void remove_host_window_key(std::string_view window_key);

// ---------------------------------------------------------------- panel registries
// Written by the platform's aside-panel synchronisation for kAsidePanelSurfaceId;
// read by window layout and the chrome's panel drawing.

// One entry of a panel's list. The meaning of `flags` is the writer's and the
// chrome's; the contract stores it as given.
struct PanelEntry {
    std::string surface_id;
    std::string label;
    std::uint16_t flags = 0;

    friend bool operator==(const PanelEntry&, const PanelEntry&) = default;
};

// A non-empty list replaces the aside panel's entries; an empty list removes them.
void set_aside_panel_entries(std::vector<PanelEntry> entries);
// A copy of the entries of `surface_id`; empty when there are none.
std::vector<PanelEntry> panel_entries(std::string_view surface_id);

// 0 to 3 store the aside panel's edge; kNoEdge (or any larger value) removes it.
void set_aside_panel_edge(std::uint8_t edge);
// Every stored (surface id, edge), sorted by surface id in byte order.
std::vector<std::pair<std::string, std::uint8_t>> panel_edges();

// The edge at which the shell docks a surface (0 left, 1 right, 2 top, 3
// bottom), per surface key: written by the shell runtime, read by the window
// host when it presents a declared surface. kNoEdge (or any larger value)
// removes the key's override.
void set_panel_edge_override(std::string_view surface_key, std::uint8_t edge);
// The key's override; none when the shell recorded none.
std::optional<std::uint8_t> panel_edge_override(std::string_view surface_key);

// True adds the aside panel to the presence set, false removes it.
void set_aside_panel_present(bool present);
// Whether `surface_id` is in the presence set.
bool contract_id_set_contains(std::string_view surface_id);

// Tabs of a panel, written by the shell runtime and drawn by the chrome. The five
// values are theirs; the contract stores and copies them. Window layout reserves
// a 28 logical-pixel tab strip for a panel that has tabs.
struct PanelTab {
    std::uint64_t id = 0;
    std::string title;

    friend bool operator==(const PanelTab&, const PanelTab&) = default;
};

struct PanelTabs {
    std::vector<PanelTab> tabs;
    std::array<std::int32_t, 5> values{};

    friend bool operator==(const PanelTabs&, const PanelTabs&) = default;
};

// Header of a panel, written by the shell runtime and drawn by the chrome (a 38
// logical-pixel strip). The three flags and the two colours (0xRRGGBB, the
// page bar's background and foreground) are theirs.
struct PanelHeader {
    std::string title;
    std::array<std::uint8_t, 3> flags{};
    std::uint32_t background = 0;
    std::uint32_t foreground = 0;

    friend bool operator==(const PanelHeader&, const PanelHeader&) = default;
};

void set_panel_tabs(std::string_view surface_id, PanelTabs tabs);  // insert or replace
void remove_panel_tabs(std::string_view surface_id);
std::optional<PanelTabs> panel_tabs(std::string_view surface_id);  // a copy

void set_panel_header(std::string_view surface_id, PanelHeader header);  // insert or replace
void remove_panel_header(std::string_view surface_id);
std::optional<PanelHeader> panel_header(std::string_view surface_id);  // a copy

// ---------------------------------------------------------------- single-object slots

// Called with (webtag, visible) by the window host's visibility worker. The app
// start installs the host's handler before the bootstrap.
using VisibilityHandler = std::function<void(std::string_view webtag, bool visible)>;

// Stores the handler, replacing and releasing any previous one.
void install_visibility_handler(VisibilityHandler handler);
// Locked access for the visibility worker: clone, let go, then call.
Locked<std::shared_ptr<const VisibilityHandler>> visibility_handler_slot();

// Stores the chrome panel operations, replacing and releasing any previous ones.
void install_chrome_panel_ops(std::shared_ptr<const ChromePanelOps> ops);
// The installed operations, or null.
std::shared_ptr<const ChromePanelOps> installed_chrome_panel_ops();

// ---------------------------------------------------------------- key handlers

// A key message offered to a native surface. `character` is set for character
// messages carrying a valid Unicode scalar value; `virtual_key` comes from
// key-down messages (0 otherwise).
struct KeyEvent {
    std::optional<char32_t> character;
    std::uint32_t virtual_key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class SurfaceKeyHandler {
public:
    virtual ~SurfaceKeyHandler() = default;
    // True when the handler consumed the key.
    virtual bool handle_key(const KeyEvent& event) = 0;
};

// Inserts or replaces the key handler of a native surface (null removes it).
// The window host hands it the keys of its window while the surface has the
// keyboard focus.
void register_surface_key_handler(std::string_view surface_id, std::shared_ptr<SurfaceKeyHandler> handler);
// The key handler of `surface_id`, or null.
std::shared_ptr<SurfaceKeyHandler> surface_key_handler(std::string_view surface_id);

// ---------------------------------------------------------------- host-window listeners
// The window host calls every listener, in the order added, with the handle of
// each host window it creates (after copying the list and letting the lock go).

using HostWindowListener = std::function<void(WindowHandle)>;
using HostWindowListenerList = std::vector<std::shared_ptr<const HostWindowListener>>;

// Appends the listener.
void add_host_window_listener(HostWindowListener listener);
// Locked access to the list, for the window host.
Locked<HostWindowListenerList> host_window_listeners();

}  // namespace orvane::windows
