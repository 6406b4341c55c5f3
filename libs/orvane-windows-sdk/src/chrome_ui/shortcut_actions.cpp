#include "chrome_ui/shortcut_actions.h"
#include "chrome_ui/app_menu.h"

#include <algorithm>
#include <mutex>

#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "orvane/browser/tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/webview/session.h"
#include "orvane/windows/chrome/events.h"
#include "chrome_ui/chrome_input.h"
#include "composition/composition_surface.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/windows/chrome/focus.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"
#include "chrome_ui/shell_notice.h"
#include "host/shortcuts.h"
#include "chrome_ui/sidebar_peek_window.h"
#include "host/surface_registries.h"
#include "chrome_ui/tabbar_overflow.h"
#include "chrome_ui/tabbar_popup.h"
#include <nlohmann/json.hpp>

namespace orvane::windows {
namespace ws = ostrel::winsys;

namespace {

std::shared_ptr<ovapp::OvApp> sa_home_app() {
    const auto id = chrome::home_control_app_id();
    return id ? ovapp::lookup_ovapp(*id) : nullptr;
}

// The native panels as the keyboard focus target sees them.
class HostKeyboardFocusSources final : public chrome::KeyboardFocusSources {
public:
    bool is_attached(std::string_view key) const override { return is_surface_attached(key); }
    bool has_surface_record(std::string_view key) const override { return presented_native_surface(key).has_value(); }
    std::vector<std::string> surface_record_keys() const override {
        std::vector<std::string> keys;
        for (auto& [id, surface] : presented_native_surfaces()) keys.push_back(std::move(id));
        return keys;
    }
    bool has_key_handler(std::string_view key) const override { return surface_key_handler(key) != nullptr; }
};

}  // namespace

bool reopen_closed_tab_in_background() {
    if (browser::list_recently_closed_tabs().empty()) return false;
    return chrome::spawn_named_thread(std::string(kReopenTabThread), [] {
        if (auto reopened = browser::reopen_closed_tab(); !reopened)
            log::warn("orvane_windows_sdk", "reopen tab: {}", reopened.error().to_string());
    });
}

bool close_transient_overlay(ws::Hwnd host) {
    const auto notice = shell_notice_of(to_handle(host));
    if (!notice) return false;
    ws::kill_timer(to_hwnd(*notice), kShellNoticeTimerId);
    dismiss_shell_notice(to_handle(host));
    return true;
}

bool has_chrome_popup(ws::Hwnd host) {
    if (sidebar_peek_open(host) || overflow_sheet_of(host)) return true;
    const auto popup = tabbar_popup_of(host);
    return popup && popup->popup != ws::Hwnd::Null;
}

void close_chrome_popup(ws::Hwnd host) {
    (void)close_sidebar_peek(host);
    cancel_tabbar_popup_open(host);
    close_tabbar_popup(host);
    close_overflow_sheet(host);
}

bool toggle_primary_content_kind(ovapp::SurfaceGraph& graph) {
    if (graph.nodes.empty()) return false;
    const auto kind = ovapp::AsideLayer::Panel;
    const bool shown = !ovapp::layer_is_suppressed(graph, kind) && ovapp::has_visible_layer_surface(graph, kind);
    (void)ovapp::set_layer_suppressed(graph, kind, shown);
    return true;
}

bool toggle_home_primary_surface() {
    const auto app = sa_home_app();
    if (!app) return false;
    const auto state = ovapp::primary_surface_state(*app);
    bool toggled = false;
    {
        std::lock_guard lock(state->graph_mutex);
        toggled = toggle_primary_content_kind(state->graph);
    }
    if (toggled) ovapp::publish_app_surfaces(*state);
    return toggled;
}

bool clear_home_surface_focus() {
    const auto app = sa_home_app();
    return app && ovapp::clear_app_surface_focus(*app);
}

bool forward_to_focused_panel(std::uint32_t msg, std::uint32_t code) {
    const auto key = chrome::keyboard_focus_key();
    if (!key) return false;
    const auto handler = surface_key_handler(*key);
    if (!handler) return false;
    const bool character = msg == ws::WM_CHAR || msg == ws::WM_SYSCHAR;
    const auto mods = current_modifiers();
    KeyEvent event;
    if (character && code < 0x110000) event.character = char32_t(code);
    event.virtual_key = msg == ws::WM_KEYDOWN ? code : 0;
    event.ctrl = mods.ctrl;
    event.shift = mods.shift;
    event.alt = mods.alt;
    return handler->handle_key(event);
}

bool is_home_overlay_webview(std::string_view webtag) {
    const auto surfaces = presented_surfaces();
    return std::ranges::any_of(surfaces, [&](const auto& entry) {
        return entry.second.webtag == webtag && entry.second.overlay && contract_id_set_contains(entry.first);
    });
}

namespace {

bool is_browser_tab_webview(std::string_view webtag) {
    const auto session = webview::find_webview(webtag);
    return session && session->options().profile == webview::WebViewProfile::BrowserRelaxed;
}

// The tab after (or before) the shown one in the tab bar's order, going round.
std::optional<std::string> neighbour_tab(bool next) {
    const auto tabs = shell::runtime::browser_tab_entries();
    const auto shown = shell::runtime::presented_browser_tab_id();
    if (tabs.size() < 2 || !shown) return std::nullopt;
    const auto at = std::ranges::find(tabs, *shown, &shell::runtime::BrowserTabChromeEntry::tab_id);
    if (at == tabs.end()) return std::nullopt;
    const auto index = std::size_t(at - tabs.begin());
    return tabs[(index + (next ? 1 : tabs.size() - 1)) % tabs.size()].tab_id;
}

void run_browser_tab_key(ws::Hwnd window, BrowserTabKey key) {
    const auto owner = window_owner_key(to_handle(window));
    if (!owner) return;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    std::string_view name;
    switch (key) {
        case BrowserTabKey::NewTab: name = "browser.new-tab"; break;
        case BrowserTabKey::CloseTab: name = "browser.close"; break;
        case BrowserTabKey::FocusAddress: name = "browser.address-bar"; break;
        case BrowserTabKey::NextTab:
        case BrowserTabKey::PreviousTab: {
            const auto tab = neighbour_tab(key == BrowserTabKey::NextTab);
            if (!tab) return;
            name = "browser.tab.click";
            payload["tab_id"] = *tab;
            break;
        }
    }
    auto event = chrome::plain_event(name);
    event.payload = std::move(payload);
    dispatch_chrome_command(*owner, window, 0, 0, std::move(event));
}

bool hand_key_to_page(ws::Hwnd window, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    const auto page = shown_page_surface(window);
    if (!page) return false;
    (void)ws::set_focus(*page);
    (void)ws::send_message(*page, msg, w, l);
    return true;
}

}  // namespace

void add_window_host_shortcuts(ShortcutActions& actions) {
    actions.reopen_closed_tab = &reopen_closed_tab_in_background;
    actions.close_transient_overlay = &close_transient_overlay;
    actions.has_chrome_popup = &has_chrome_popup;
    actions.close_chrome_popup = &close_chrome_popup;
    actions.toggle_primary_surface = [] { (void)toggle_home_primary_surface(); };
    actions.clear_home_focus = &clear_home_surface_focus;
    actions.native_panel_focused = [] { return chrome::keyboard_focus_key().has_value(); };
    actions.forward_to_panel = &forward_to_focused_panel;
    actions.home_overlay_webview = &is_home_overlay_webview;
    actions.browser_tab_webview = &is_browser_tab_webview;
    actions.run_browser_tab_key = &run_browser_tab_key;
    actions.hand_key_to_page = &hand_key_to_page;
    actions.open_app_menu = &open_app_menu_from_page_key;
}

void install_host_keyboard_focus_sources() {
    chrome::install_keyboard_focus_sources(std::make_shared<const HostKeyboardFocusSources>());
}

}  // namespace orvane::windows
