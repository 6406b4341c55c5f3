#pragma once
// The host's keyboard shortcuts, reached on three roads: the main thread's
// message loop, the host window procedure, and web views (through the
// native-view host's accelerator operation). Each road checks its own keys.
//
// What a shortcut does lives in the shell and its neighbours; they install it
// in ShortcutActions. An action left empty counts as "nothing to do".
//
// Threads: the loop road runs on the main thread, the others on the web-view
// UI thread; the held-key registry and the escape-consumed set are shared.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/types.h>


namespace orvane::windows {

class HostWindow;

enum class ShortcutRoad : std::uint8_t { MessageLoop, HostWindow, HostWindowSys, WebView };
enum class ShortcutEvent : std::uint8_t { ReopenTab, ToggleSidebar, TogglePrimarySurface, Escape, Refresh };

struct KeyModifiers {
    bool ctrl = false, shift = false, alt = false;
};

inline constexpr std::uintptr_t kHeldKeyTimerId = 0x5A1D;
inline constexpr std::uint32_t kHeldKeyPeriodMs = 50;

// The layout's answer for U+005C ("\"): virtual key in the low byte, shift
// state (1 shift, 2 ctrl, 4 alt) in the high byte; 0xFFFF when it has none.
std::uint16_t backslash_key_scan();
// The sidebar key for that answer: its low byte when no shift state is needed, else VK_OEM_5.
std::uint32_t sidebar_key(std::uint16_t scan);
// Whether Ctrl+Alt+sidebar key may be a shortcut (the layout does not type "\" with Ctrl+Alt).
bool ctrl_alt_backslash_free(std::uint16_t scan);

// Which shortcut the keys name on a road; none when they name none there.
std::optional<ShortcutEvent> match_shortcut(ShortcutRoad road, std::uint32_t vk, KeyModifiers mods,
                                            std::uint16_t scan);
// The modifiers as the current message saw them.
KeyModifiers current_modifiers();

// The in-app browser's own keys in a browser tab: Ctrl+T a new tab, Ctrl+W
// closes it, Ctrl+L the address field, Ctrl+Tab and Ctrl+Shift+Tab the next
// and the previous tab.
enum class BrowserTabKey : std::uint8_t { NewTab, CloseTab, FocusAddress, NextTab, PreviousTab };
std::optional<BrowserTabKey> match_browser_tab_key(std::uint32_t vk, KeyModifiers mods);

struct ShortcutActions {
    // Reopens the most recently closed browser tab on a thread of its own;
    // false when the list is empty or the thread did not start.
    std::function<bool()> reopen_closed_tab;
    // 0 expanded, 1 collapsed, 2: no sidebar to toggle in this window.
    std::function<int(ostrel::winsys::Hwnd)> sidebar_state;
    // Collapsed: closes the popup or shows the peek; expanded: dispatches "sidebar.toggle".
    std::function<void(ostrel::winsys::Hwnd, bool collapsed)> toggle_sidebar;
    std::function<void()> toggle_primary_surface;
    // Escape steps; each answers whether it consumed the key.
    std::function<bool(ostrel::winsys::Hwnd)> close_transient_overlay;
    std::function<bool(ostrel::winsys::Hwnd)> has_chrome_popup;
    std::function<void(ostrel::winsys::Hwnd)> close_chrome_popup;
    std::function<bool()> clear_home_focus;
    std::function<bool()> native_panel_focused;
    // The focused native panel's key handler: message, code → consumed.
    std::function<bool(std::uint32_t msg, std::uint32_t code)> forward_to_panel;
    // Web-view road: the presented overlay surface of this web view whose id is in the contract's set.
    std::function<bool(std::string_view webview_key)> home_overlay_webview;
    // Pull-down refresh: whether the web view's page enables it, and whether one runs.
    std::function<bool(std::string_view webview_key)> refresh_enabled;
    std::function<bool(std::string_view webview_key)> refresh_running;
    std::function<void(std::string_view webview_key)> start_refresh;
    // Whether the web view shows a browser tab, and the in-app browser's key
    // run in the window that shows it.
    std::function<bool(std::string_view webview_key)> browser_tab_webview;
    std::function<void(ostrel::winsys::Hwnd window, BrowserTabKey key)> run_browser_tab_key;
    // Web-view road: the window's menu bar opened by the key (Alt with a
    // title's letter, F10); false when the key opens none.
    std::function<bool(ostrel::winsys::Hwnd window, std::uint32_t vk)> open_app_menu;
    // A key no shortcut or panel took in a host window goes to the page the
    // window shows, which takes the focus; false when it shows none.
    std::function<bool(ostrel::winsys::Hwnd window, std::uint32_t msg, ostrel::winsys::WParam w,
                       ostrel::winsys::LParam l)>
        hand_key_to_page;
};
void install_shortcut_actions(ShortcutActions actions);

bool handle_loop_accelerator(std::uint32_t vk);
// The key handlers run inside the window's procedure, on its HostWindow.
bool handle_host_key_down(HostWindow& window, std::uint32_t vk, bool previously_down);
int sidebar_toggle_query(ostrel::winsys::Hwnd window, std::uint32_t vk);
bool register_held_key(HostWindow& window, std::uint32_t vk);
// The held key's timer: the window is found once.
void release_held_key(ostrel::winsys::Hwnd window);
void mark_escape_consumed(HostWindow& window);
bool forward_key_to_focused_panel(std::uint32_t msg, std::uint32_t code);
// Whether a native panel has the keyboard focus (its window's keys are its).
bool native_panel_has_focus();
bool handle_webview_accelerator(std::string_view webview_key, std::uint32_t vk);
// WM_KEYDOWN, WM_SYSKEYDOWN, WM_CHAR and WM_SYSCHAR of a host window.
ostrel::winsys::LResult host_key_message(HostWindow& window, std::uint32_t msg, ostrel::winsys::WParam w,
                                         ostrel::winsys::LParam l);

}  // namespace orvane::windows
