/*
 * Carries out what was picked in the aside panel's menus and keeps the record of which panels are
 * open and which one is current. Promoting and closing a surface part ways on
 * surface_browser_tab_id: a surface with a tab id goes through the browser service or a panel
 * event, one without goes through the main area. The open set and the current panel live in the
 * shared runtime state behind two separate mutexes, and closing a panel also clears it as the
 * current one.
 */
#include "orvane/shell/runtime/aside_panel_menus.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/tab_entry_menus.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace detail {

// An app that is not running counts as home only through the first test, because the configured
// flag is read from the running instance.
bool is_home_app(std::string_view app_id) {
    if (windows::chrome::is_home_ovapp(app_id)) return true;
    const auto running = shell_services()->ovapps->find_running_ovapp(app_id);
    return running && running->is_configured_home;
}

std::optional<BrowserTabChromeEntry> listed_browser_tab(std::string_view tab_id) {
    for (auto& tab : shell_services()->browser->list_browser_tabs()) {
        if (tab.tab_id == tab_id) return std::move(tab);
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

// The tab an aside surface shows; the side panel's tabs are standalone, which
// the tab strip's entries leave out, so the full list is read.
std::optional<BrowserTabChromeEntry> aside_tab(std::string_view surface_id) {
    const auto tab = shell_services()->browser->surface_browser_tab_id(surface_id);
    if (!tab) return std::nullopt;
    return detail::listed_browser_tab(*tab);
}

}  // namespace

// The action is either text, which is handed to the running mini-app as its own menu entry, or one
// of the fixed commands. When no surface is found, the surface id itself is tried as the app id;
// native surfaces have no mini-app to ask and are ignored.
void on_aside_tab_menu_choice(const AsideTabChoice& choice) {
    auto services = shell_services();
    if (const auto* entry = std::get_if<std::string>(&choice.action)) {
        const auto target = find_ovapp_surface(choice.surface_id);
        if (target && target->kind == SurfaceTarget::Kind::Native) return;
        const std::string app_id = target ? target->app_id : choice.surface_id;
        if (services->ovapps->find_running_ovapp(app_id)) (void)services->ovapps->run_capsule_action(app_id, 1, *entry);
        return;
    }
    switch (std::get<AsideTabCommand>(choice.action)) {
        case AsideTabCommand::OpenInMainArea:
            promote_browser_aside(choice.panel_id, choice.surface_id);
            break;
        case AsideTabCommand::TogglePin: {
            const auto home = windows::chrome::home_control_app_id();
            if (!home) return;
            if (const auto tab = aside_tab(choice.surface_id)) toggle_page_pin(*home, *tab);
            break;
        }
        case AsideTabCommand::CopyLink: {
            const auto tab = aside_tab(choice.surface_id);
            // A tab without a URL, or with one that trims to nothing, leaves the clipboard as it
            // was.
            if (!tab || !tab->url) return;
            const auto url = base::trim_white_space(*tab->url);
            if (!url.empty()) copy_text_to_clipboard(url);
            break;
        }
        case AsideTabCommand::Close:
            // Browser tabs are closed through a panel event, since close_aside looks for native
            // surfaces and mini-apps rather than tabs.
            if (services->browser->surface_browser_tab_id(choice.surface_id)) {
                send_aside_panel_event({1, choice.panel_id, 0, choice.surface_id});
            } else {
                services->main_area->close_aside(choice.surface_id);
            }
            break;
    }
}

void on_aside_overflow_choice(const AsideOverflowChoice& choice) {
    // The position indexes the ids carried in the choice itself, not the panel's present order;
    // with three ids, position 3 does nothing.
    if (choice.position >= choice.surface_ids.size()) return;
    send_aside_panel_event({0, choice.panel_id, 0, choice.surface_ids[choice.position]});
}

void on_aside_tabbar_menu_choice(const AsideTabbarChoice& choice) {
    if (choice.position >= choice.item_ids.size()) return;
    send_aside_panel_event({7, choice.panel_id, choice.item_ids[choice.position], std::nullopt});
}

// Brings an aside surface into the main area. A surface without a browser tab is handed on as a
// mini-app; for a tab, the steps run from the one that can be refused to the clean-up that depends
// on it.
void promote_browser_aside(std::string_view panel_id, std::string_view surface_id) {
    if (panel_id != kAsidePanelId) return;
    auto services = shell_services();
    const auto tab = services->browser->surface_browser_tab_id(surface_id);
    if (!tab) {
        const auto target = find_ovapp_surface(surface_id);
        (void)services->main_area->promote_aside_to_main(target ? target->app_id : std::string(surface_id), surface_id);
        return;
    }
    // Moving comes first: when it is refused, the aside entry is still complete and the tab stays
    // where it was.
    if (auto moved = services->browser->move_tab_to_main_browser(*tab); !moved) {
        log::warn(kRuntimeLogTarget, "browser aside promotion refused for {}: {}", surface_id, to_string(moved.error()));
        return;
    }
    // Only when a panel was really forgotten are its entry removed, the session hook called and
    // the panel synced.
    if (services->windows->forget_surface_browser_panel(surface_id)) {
        services->windows->remove_aside_surface(surface_id);
        services->ovapps->invoke_surface_session_hook(surface_id, "user");
        services->windows->sync_aside_panel();
    }
    // Without a home app the tab has already moved to the main browser but is not activated.
    const auto home = windows::chrome::home_control_app_id();
    if (!home) return;
    activate_browser_tab(*home, *tab, false);
    services->windows->relayout_app_surface(*home);
}

// When the current entry goes, the last remaining one takes over: removing "b" from a, b, c while
// "b" is current makes "c" current, and removing the final entry leaves none. Removing another
// entry keeps the current one. The id must not view a string inside order.ids, because it is
// compared again after the erase.
void remove_aside_entry(AsideOrder& order, std::string_view surface_id) {
    std::erase(order.ids, surface_id);
    if (order.current == surface_id)
        order.current = order.ids.empty() ? std::nullopt : std::optional(order.ids.back());
}

void set_panel_open(std::string_view panel_key, bool open) {
    {
        // The reference is declared before the lock so that it outlives it; the block ends before
        // clear_current_panel_if takes the other mutex, so the two are not held together here.
        const detail::StateRef ref;
        std::lock_guard lock(ref->panels.open_mutex);
        if (open) {
            ref->panels.open.emplace(panel_key);
        } else if (const auto it = ref->panels.open.find(panel_key); it != ref->panels.open.end()) {
            ref->panels.open.erase(it);
        }
    }
    if (!open) clear_current_panel_if(panel_key);
}

bool is_panel_open(std::string_view panel_key) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->panels.open_mutex);
    return ref->panels.open.contains(panel_key);
}

// Returns a copy, so the caller can walk the keys without holding the lock.
std::vector<std::string> open_panel_keys() {
    const detail::StateRef ref;
    std::lock_guard lock(ref->panels.open_mutex);
    return {ref->panels.open.begin(), ref->panels.open.end()};
}

// Does not check that the key is in the open set; an empty optional clears the current panel.
void set_current_panel(std::optional<std::string> panel_key) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->panels.current_mutex);
    ref->panels.current = std::move(panel_key);
}

std::optional<std::string> current_panel() {
    const detail::StateRef ref;
    std::lock_guard lock(ref->panels.current_mutex);
    return ref->panels.current;
}

// Compares and clears under one lock, so a different panel that became current in the meantime is
// kept.
void clear_current_panel_if(std::string_view panel_key) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->panels.current_mutex);
    if (ref->panels.current == panel_key) ref->panels.current.reset();
}

}  // namespace orvane::shell::runtime
