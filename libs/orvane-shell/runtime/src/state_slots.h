#pragma once
// The state behind the runtime's free functions (state.h's slots, the tab
// discard bookkeeping, the close suppression count and the aside navigation
// state), held by ShellRuntimeState. Product code reaches each piece only
// through the functions of its own file, each through a StateRef.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ostrel/winsys/window_system.h>

#include "orvane/base/owned_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/shell/runtime/browser_events.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/inline_editor.h"
#include "orvane/shell/runtime/open_preparation.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/shell_runtime_state.h"
#include "orvane/shell/runtime/sidebar_menus.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"

namespace orvane::shell::runtime::detail {

// A value behind its own lock.
template <class T>
struct Slot {
    std::mutex mutex;
    T value{};
    T get() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T next) {
        std::lock_guard lock(mutex);
        value = std::move(next);
    }
};

using ViewStates = std::map<std::string, ChromeViewState, std::less<>>;
using TabMap = std::map<std::string, std::string, std::less<>>;

// browser_tabs.cpp: the discard bookkeeping (not persisted: every tab is live
// at start-up) and the count of browser closes whose relayout is suppressed.
struct TabDiscardState {
    std::mutex mutex;
    std::vector<std::string> order;  // least recently activated first, each id once
    std::set<std::string, std::less<>> discarded;
};
struct CloseSuppressionCount {
    std::mutex mutex;
    std::uint32_t count = 0;
};

// succession.cpp: the aside browser's navigation state.
struct AsideNavSlot {
    std::mutex mutex;
    AsideBrowserNavState state;
};

// aside_panel_menus.cpp: the open panel registry, each half behind its own lock.
struct PanelRegistry {
    std::mutex open_mutex;
    std::set<std::string, std::less<>> open;
    std::mutex current_mutex;
    std::optional<std::string> current;
};

// side_panels.cpp: the surfaces whose panel open is running and the
// completions waiting for each; one lock, held for one change.
struct PendingPanels {
    std::mutex mutex;
    std::set<std::string, std::less<>> opens;
    std::map<std::string, std::vector<PlatformCompletion>, std::less<>> completions;
};

// surface_reconcile.cpp: the role-change marker.
struct RoleMarker {
    std::mutex mutex;
    std::optional<std::string> app_id;
};

// host_hooks.cpp: the coalesced UI-update queue and its task spawner.
struct UiUpdateQueue {
    std::mutex mutex;
    std::vector<std::string> pending;
    std::atomic<bool> running{false};
    std::mutex spawner_mutex;
    std::function<void(std::function<void()>)> spawner;
};

// inline_editor.cpp: the editor open over each host window.
struct InlineEditors {
    std::mutex mutex;
    std::map<ostrel::winsys::Hwnd, OpenInlineEditor> editors;
};

// open_preparation.cpp: the installed open-preparation ports.
struct InstalledPorts {
    std::mutex mutex;
    std::optional<OpenPreparationPorts> ports;
};

// sidebar_app_menu.cpp: what runs restarts and uninstalls.
struct MaintenanceSpawner {
    std::mutex mutex;
    std::function<void(std::function<void()>)> spawn;
};

// What the host installs: the neighbours, the timer, the popup-menu presenter
// and the menu and event handlers. A new one replaces the one before; one
// lock for all, held only to copy a pointer: callers call what they copied
// with no lock held.
struct Installed : base::SetOnceMembers<Installed> {
    std::shared_ptr<const ShellServices> services;                  // services.cpp
    std::shared_ptr<ShellTimer> timer;                              // browser_presentation.cpp
    std::shared_ptr<PopupMenuPresenter> popup_presenter;            // popup_menu.cpp
    std::shared_ptr<const PageMenuHandler> page_menu_handler;       // browser_events.cpp
    std::shared_ptr<const AsidePanelHandler> aside_panel_handler;   // chrome_events.cpp
    std::shared_ptr<const OvappMenuHandler> ovapp_menu_handler;     // sidebar_events.cpp
    std::shared_ptr<const AsideOverflowHandler> aside_overflow_handler;
    std::shared_ptr<const AsideTabMenuHandler> aside_tab_menu_handler;
};

struct RuntimeState {
    // state.cpp
    Slot<ViewStates> chrome_view_states;
    Slot<std::optional<std::string>> presented_tab;
    Slot<std::optional<std::string>> covered_main;
    Slot<std::optional<std::string>> layout_app;
    Slot<std::optional<std::string>> startup_tab;
    Slot<TabMap> browser_main_tabs;
    Slot<std::vector<ShellPinTarget>> pins_copy;
    Slot<std::optional<std::vector<SidebarAction>>> sidebar_actions;
    Slot<std::vector<std::string>> sidebar_order;
    Slot<std::vector<std::pair<std::string, bool>>> last_tab_strip;
    Slot<std::optional<std::string>> header_logo;
    Slot<std::optional<std::string>> header_overflow_warning;
    std::atomic<std::uint64_t> presentation_generation{0};
    std::atomic<bool> browser_only{false};
    std::atomic<std::uint8_t> settings_kind{3};
    // browser_tabs.cpp
    TabDiscardState discard;
    CloseSuppressionCount suppression;
    // succession.cpp
    AsideNavSlot aside_nav;
    std::atomic<std::uint64_t> close_generation{0};
    PanelRegistry panels;                     // aside_panel_menus.cpp
    PendingPanels pending_panels;             // side_panels.cpp
    RoleMarker role_marker;                   // surface_reconcile.cpp
    UiUpdateQueue ui_queue;                   // host_hooks.cpp
    InlineEditors inline_editors;             // inline_editor.cpp
    InstalledPorts open_ports;                // open_preparation.cpp
    MaintenanceSpawner maintenance_spawner;   // sidebar_app_menu.cpp
    Installed installed;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<RuntimeState> {
public:
    StateRef();
};

}  // namespace orvane::shell::runtime::detail
