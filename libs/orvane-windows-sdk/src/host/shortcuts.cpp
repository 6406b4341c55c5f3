#include "host/shortcuts.h"

#include <mutex>
#include <optional>

#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace ws = ostrel::winsys;

namespace {

constexpr std::uint32_t kVkF5 = ws::VK_F1 + 4;

struct ShortcutState {
    std::mutex actions_mutex;
    ShortcutActions actions;
};
// A window's records: the shortcut key held down in it, and an Escape it consumed.
struct HeldKey {
    std::optional<std::uint32_t> vk;
};
struct EscapeConsumed {};
std::shared_ptr<ShortcutState> sc_state() { return window_host()->own<ShortcutState>(); }

ShortcutActions sc_actions() {
    const auto s = sc_state();
    std::lock_guard lock(s->actions_mutex);
    return s->actions;
}

bool sc_down(std::uint32_t vk) { return ws::key_state(vk) < 0; }

// Removes the window from the escape-consumed set; whether it was there.
bool sc_take_escape_mark(HostWindow& window) { return window.take<EscapeConsumed>() != nullptr; }

bool sc_panel_focused(const ShortcutActions& a) { return a.native_panel_focused && a.native_panel_focused(); }

bool sc_clear_home_focus(const ShortcutActions& a) { return a.clear_home_focus && a.clear_home_focus(); }

void sc_run_toggle_sidebar(ws::Hwnd window, bool collapsed) {
    if (auto a = sc_actions(); a.toggle_sidebar) a.toggle_sidebar(window, collapsed);
}

void sc_run_toggle_primary_surface() {
    if (auto a = sc_actions(); a.toggle_primary_surface) a.toggle_primary_surface();
}

bool sc_is_tray_popup(ws::Hwnd window) {
    const auto popup = tray_popup_window();
    return popup && to_hwnd(*popup) == window;
}

// The key goes on to the shown page, else to the default procedure.
ws::LResult sc_page_or_default(ws::Hwnd window, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    const auto a = sc_actions();
    if (!sc_panel_focused(a) && a.hand_key_to_page && a.hand_key_to_page(window, msg, w, l)) return 0;
    return ws::def_window_proc(window, msg, w, l);
}

ws::LResult sc_host_escape(HostWindow& host_window, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    const auto window = host_window.handle();
    const auto a = sc_actions();
    if (sc_is_tray_popup(window)) {
        ws::show_window(window, ws::SW_HIDE);
        return 0;
    }
    if (a.close_transient_overlay && a.close_transient_overlay(window)) {
        mark_escape_consumed(host_window);
        return 0;
    }
    const bool panel = sc_panel_focused(a);
    if (!panel && a.has_chrome_popup && a.has_chrome_popup(window)) {
        if (a.close_chrome_popup) a.close_chrome_popup(window);
        mark_escape_consumed(host_window);
        return 0;
    }
    if (handle_host_key_down(host_window, ws::VK_ESCAPE, (l >> 30) & 1)) {
        if (!panel) mark_escape_consumed(host_window);
        return 0;
    }
    sc_take_escape_mark(host_window);
    if (forward_key_to_focused_panel(ws::WM_KEYDOWN, ws::VK_ESCAPE)) return 0;
    return sc_page_or_default(window, msg, w, l);
}

}  // namespace

std::uint16_t backslash_key_scan() {
    // The window system types with a fixed US layout: "\" is VK_OEM_5 unshifted.
    return std::uint16_t(ws::VK_OEM_5);
}

std::uint32_t sidebar_key(std::uint16_t scan) { return scan < 256 ? (scan & 0xFFu) : ws::VK_OEM_5; }

bool ctrl_alt_backslash_free(std::uint16_t scan) { return scan == 0xFFFF || ((scan >> 8) & 0x06) != 0x06; }

std::optional<ShortcutEvent> match_shortcut(ShortcutRoad road, std::uint32_t vk, KeyModifiers m, std::uint16_t scan) {
    const bool web = road == ShortcutRoad::WebView;
    const bool host = road == ShortcutRoad::HostWindow;
    if (vk == ws::VK_ESCAPE) return road == ShortcutRoad::MessageLoop ? std::nullopt : std::optional(ShortcutEvent::Escape);
    if (vk == 'T' && m.ctrl && m.shift && !m.alt && (web || road == ShortcutRoad::MessageLoop)) return ShortcutEvent::ReopenTab;
    if (vk == sidebar_key(scan) && m.ctrl && !m.shift) {
        if (m.alt && road != ShortcutRoad::MessageLoop && ctrl_alt_backslash_free(scan)) return ShortcutEvent::TogglePrimarySurface;
        if (!m.alt && (host || web)) return ShortcutEvent::ToggleSidebar;
    }
    if (web && !m.shift && !m.alt && ((vk == kVkF5 && !m.ctrl) || (vk == 'R' && m.ctrl))) return ShortcutEvent::Refresh;
    return std::nullopt;
}

std::optional<BrowserTabKey> match_browser_tab_key(std::uint32_t vk, KeyModifiers m) {
    if (!m.ctrl || m.alt) return std::nullopt;
    if (vk == ws::VK_TAB) return m.shift ? BrowserTabKey::PreviousTab : BrowserTabKey::NextTab;
    if (m.shift) return std::nullopt;
    if (vk == 'T') return BrowserTabKey::NewTab;
    if (vk == 'W') return BrowserTabKey::CloseTab;
    if (vk == 'L') return BrowserTabKey::FocusAddress;
    return std::nullopt;
}

KeyModifiers current_modifiers() { return {sc_down(ws::VK_CONTROL), sc_down(ws::VK_SHIFT), sc_down(ws::VK_MENU)}; }

void install_shortcut_actions(ShortcutActions a) {
    const auto s = sc_state();
    std::lock_guard lock(s->actions_mutex);
    s->actions = std::move(a);
}

bool handle_loop_accelerator(std::uint32_t vk) {
    if (match_shortcut(ShortcutRoad::MessageLoop, vk, current_modifiers(), backslash_key_scan()) != ShortcutEvent::ReopenTab)
        return false;
    const auto a = sc_actions();
    return a.reopen_closed_tab && a.reopen_closed_tab();
}

int sidebar_toggle_query(ws::Hwnd window, std::uint32_t vk) {
    if (match_shortcut(ShortcutRoad::HostWindow, vk, current_modifiers(), backslash_key_scan()) != ShortcutEvent::ToggleSidebar)
        return 2;
    const auto a = sc_actions();
    if (!a.sidebar_state) return 2;
    const int answer = a.sidebar_state(window);
    return answer == 0 || answer == 1 ? answer : 2;
}

bool register_held_key(HostWindow& host_window, std::uint32_t vk) {
    const auto window = host_window.handle();
    bool fresh = false;
    host_window.with<HeldKey>([&](HeldKey& held) {
        fresh = !held.vk;
        held.vk = vk;
    });
    if (fresh)
        (void)ws::set_timer(window, kHeldKeyTimerId, kHeldKeyPeriodMs,
                            [](ws::Hwnd h, std::uintptr_t, std::uint64_t) { release_held_key(h); });
    return fresh;
}

void release_held_key(ws::Hwnd window) {
    // The timer's call: the window is found here, once.
    if (const auto host_window = window_host()->find(window)) {
        std::optional<std::uint32_t> vk;
        if (host_window->with_existing<HeldKey>([&](const HeldKey& held) { vk = held.vk; })) {
            if (vk && ws::async_key_state(*vk) < 0) return;
            (void)host_window->take<HeldKey>();
        }
    }
    ws::kill_timer(window, kHeldKeyTimerId);
}

void mark_escape_consumed(HostWindow& window) { (void)window.make<EscapeConsumed>(); }

bool forward_key_to_focused_panel(std::uint32_t msg, std::uint32_t code) {
    const auto a = sc_actions();
    return sc_panel_focused(a) && a.forward_to_panel && a.forward_to_panel(msg, code);
}

bool native_panel_has_focus() { return sc_panel_focused(sc_actions()); }

bool handle_host_key_down(HostWindow& window, std::uint32_t vk, bool previously_down) {
    const auto event = match_shortcut(ShortcutRoad::HostWindowSys, vk, current_modifiers(), backslash_key_scan());
    if (event == ShortcutEvent::Escape) return sc_clear_home_focus(sc_actions());
    if (event != ShortcutEvent::TogglePrimarySurface) return false;
    if (register_held_key(window, vk) && !previously_down) sc_run_toggle_primary_surface();
    return true;
}

ws::LResult host_key_message(HostWindow& host_window, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    const auto window = host_window.handle();
    const auto code = static_cast<std::uint32_t>(w);
    const bool previously_down = (l >> 30) & 1;
    switch (msg) {
    case ws::WM_KEYDOWN: {
        if (code == ws::VK_ESCAPE) return sc_host_escape(host_window, msg, w, l);
        if (!sc_panel_focused(sc_actions())) {
            if (const int q = sidebar_toggle_query(window, code); q != 2) {
                if (register_held_key(host_window, code) && !previously_down) sc_run_toggle_sidebar(window, q == 1);
                return 0;
            }
        }
        if (handle_host_key_down(host_window, code, previously_down)) return 0;
        sc_take_escape_mark(host_window);
        if (forward_key_to_focused_panel(ws::WM_KEYDOWN, code)) return 0;
        return sc_page_or_default(window, msg, w, l);
    }
    case ws::WM_SYSKEYDOWN:
        if (handle_host_key_down(host_window, code, previously_down)) return 0;
        return sc_page_or_default(window, msg, w, l);
    case ws::WM_CHAR:
        if (sc_take_escape_mark(host_window) && code == 27) return 0;
        [[fallthrough]];
    case ws::WM_SYSCHAR: {
        const bool scalar = code < 0xD800 || (code > 0xDFFF && code < 0x110000);
        if (forward_key_to_focused_panel(msg, scalar ? code : 0x110000)) return 0;
        return sc_page_or_default(window, msg, w, l);
    }
    default: return ws::def_window_proc(window, msg, w, l);
    }
}

bool handle_webview_accelerator(std::string_view webview_key, std::uint32_t vk) {
    const auto a = sc_actions();
    const auto mods = current_modifiers();
    const auto scan = backslash_key_scan();
    const auto event = match_shortcut(ShortcutRoad::WebView, vk, mods, scan);
    if (const auto registered = window_for_key(webview_key)) {
        const ws::Hwnd root = ws::root(to_hwnd(*registered));
        // A web view's key, outside the host window's procedure: its window is found here, once.
        const auto root_window = window_host()->window(root);
        if (event == ShortcutEvent::TogglePrimarySurface) {
            if (register_held_key(*root_window, vk))
                post_window_task(to_handle(root), [] { sc_run_toggle_primary_surface(); });
            return true;
        }
        if (const int q = event == ShortcutEvent::ToggleSidebar ? sidebar_toggle_query(root, vk) : 2; q != 2) {
            if (register_held_key(*root_window, vk))
                post_window_task(to_handle(root), [root, q] { sc_run_toggle_sidebar(root, q == 1); });
            return true;
        }
        if (event == ShortcutEvent::Escape) {
            if (a.home_overlay_webview && a.home_overlay_webview(webview_key)) {
                post_window_task(to_handle(root), [] { sc_clear_home_focus(sc_actions()); });
                return true;
            }
            if (a.has_chrome_popup && a.has_chrome_popup(root)) {
                post_window_task(to_handle(root), [root] {
                    if (auto now = sc_actions(); now.close_chrome_popup) now.close_chrome_popup(root);
                });
                return true;
            }
            return false;
        }
        if (const auto tab_key = match_browser_tab_key(vk, mods);
            tab_key && a.browser_tab_webview && a.run_browser_tab_key && a.browser_tab_webview(webview_key)) {
            post_window_task(to_handle(root), [root, key = *tab_key] {
                if (auto now = sc_actions(); now.run_browser_tab_key) now.run_browser_tab_key(root, key);
            });
            return true;
        }
        if (a.open_app_menu && a.open_app_menu(root, vk)) return true;
    }
    if (event == ShortcutEvent::Refresh && a.refresh_enabled && a.refresh_enabled(webview_key)) {
        if (!(a.refresh_running && a.refresh_running(webview_key)) && a.start_refresh) a.start_refresh(webview_key);
        return true;
    }
    return handle_loop_accelerator(vk);
}

}  // namespace orvane::windows
