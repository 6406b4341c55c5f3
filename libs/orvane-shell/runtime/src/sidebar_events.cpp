/*
 * Turns chrome events about aside panels and sidebar apps into forwarded panel events or popup
 * menus. A handler first reads the ids it needs from the payload and gives up if one is missing,
 * then builds its menu from the state at that moment. The menu callbacks own copies of what they
 * need, and a pick travels through hand_over to the handler stored in the shared runtime state.
 * The install functions fill those slots, so they must run before a pick can have an effect.
 */
#include "orvane/shell/runtime/sidebar_menus.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "chrome_rows.h"
#include "orvane/log/logging.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/popup_menu.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

using logic::BuiltinTextKey;


// Maps a handler type to its slot in Installed. The last branch takes whatever is left, but the
// return type names T, so a new handler type without a branch of its own fails to compile instead
// of landing in the wrong slot.
template <class T>
constexpr std::shared_ptr<const T> detail::Installed::* handler_member() {
    if constexpr (std::is_same_v<T, OvappMenuHandler>) return &detail::Installed::ovapp_menu_handler;
    else if constexpr (std::is_same_v<T, AsideOverflowHandler>) return &detail::Installed::aside_overflow_handler;
    else return &detail::Installed::aside_tab_menu_handler;
}

template <class T, class Choice>
void hand_over(Choice choice, std::string_view dropped) {
    // Keeps its own shared pointer, so the handler stays alive during the call even if it is
    // replaced meanwhile. The StateRef is a temporary and is gone before the handler runs. Both a
    // null pointer and an empty function count as not installed.
    const auto handler = detail::StateRef()->installed.get(handler_member<T>());
    if (!handler || !*handler) {
        log::warn(kRuntimeLogTarget, "{}", dropped);
        return;
    }
    (*handler)(std::move(choice));
}

}  // namespace

// Compares the kind as well as the key, so a Pin of another kind with the same key does not count.
bool detail::ovapp_pinned(std::string_view app_id) {
    auto runtime = active_shell_runtime();
    if (!runtime) return false;  // unreadable Pins count as not pinned
    for (const auto& pin : (*runtime)->snapshot().pins.items) {
        if (pin.kind == ShellPinTarget::Kind::Ovapp && pin.key == app_id) return true;
    }
    return false;
}

namespace {

}  // namespace

// Builds the heading of an app's menu. App "notes" with name "Notes", version "1.2" and channel
// "draft" gives "Notes · 1.2 [DRAFT]". A missing or empty name falls back to the app id, an empty
// version is left out, and a channel other than "draft" is not shown.
std::string ovapp_menu_label(std::string_view app_id, const std::optional<std::string>& display_name,
                             const std::optional<std::string>& version, const std::optional<std::string>& channel) {
    std::string label = display_name && !display_name->empty() ? *display_name : std::string(app_id);
    if (version && !version->empty()) label += fmt::format(" · {}", *version);
    if (channel == "draft") label += " [DRAFT]";
    return label;
}

// Joins the zero-based position with the revision of the list it was read from, so an id belongs
// to one state of the entries. Revision 7 and position 2 give "more:7:2".
std::string ovapp_menu_entry_id(std::uint64_t revision, std::size_t position) {
    return fmt::format("more:{}:{}", revision, position);
}

// Replaces the earlier handler. A null one empties the slot, after which hand_over logs and drops
// the picks.
void install_ovapp_menu_handler(std::shared_ptr<const OvappMenuHandler> handler) {
    detail::StateRef()->installed.replace(&detail::Installed::ovapp_menu_handler, std::move(handler));
}

void install_aside_overflow_handler(std::shared_ptr<const AsideOverflowHandler> handler) {
    detail::StateRef()->installed.replace(&detail::Installed::aside_overflow_handler, std::move(handler));
}

void install_aside_tab_menu_handler(std::shared_ptr<const AsideTabMenuHandler> handler) {
    detail::StateRef()->installed.replace(&detail::Installed::aside_tab_menu_handler, std::move(handler));
}

namespace rows {

// Kind is a template argument, so each kind is a plain function of RowContext. Each needs a
// panel_id; kinds 0 and 1 also need a surface_id, and kind 7 an index. If a needed field is
// missing, nothing is sent.
template <std::uint8_t Kind>
void aside_panel_event(const RowContext& c) {
    AsidePanelEvent event;
    event.kind = Kind;
    auto panel = chrome_payload_string(c.event, "panel_id");
    if (!panel) return;
    event.panel_id = std::move(*panel);
    if constexpr (Kind == 0 || Kind == 1) {
        event.surface_id = chrome_payload_string(c.event, "surface_id");
        if (!event.surface_id) return;
    } else if constexpr (Kind == 7) {
        const auto index = chrome_payload_i32(c.event, "index");
        if (!index) return;
        event.index = *index;
    }
    send_aside_panel_event(std::move(event));
}
// The template's body is in this source file, so a kind used elsewhere must be instantiated here.
// A new kind without its line would fail at link time.
template void aside_panel_event<0>(const RowContext&);
template void aside_panel_event<1>(const RowContext&);
template void aside_panel_event<2>(const RowContext&);
template void aside_panel_event<3>(const RowContext&);
template void aside_panel_event<4>(const RowContext&);
template void aside_panel_event<5>(const RowContext&);
template void aside_panel_event<6>(const RowContext&);
template void aside_panel_event<7>(const RowContext&);
template void aside_panel_event<8>(const RowContext&);
template void aside_panel_event<9>(const RowContext&);
template void aside_panel_event<10>(const RowContext&);

void aside_tab_overflow(const RowContext& c) {
    auto panel = chrome_payload_string(c.event, "panel_id");
    if (!panel) return;
    auto surfaces = chrome_event_string_list(c.event, "surface_ids");
    const auto titles = chrome_event_string_list(c.event, "titles");
    // The two lists run in parallel: the menu shows titles, and the picked position is handed on
    // together with surfaces. Three surfaces with two titles would let a position point at the
    // wrong tab, so unequal lengths give no menu.
    if (surfaces.empty() || surfaces.size() != titles.size()) return;
    const auto x = chrome_payload_i32(c.event, "screen_x").value_or(0);
    const auto y = chrome_payload_i32(c.event, "screen_y").value_or(0);
    // The popup belongs to the home control app's host window, so without that app or its window
    // there is no menu.
    const auto home = windows::chrome::home_control_app_id();
    const auto window = home ? shell_host_window(*home) : std::nullopt;
    if (!window) return;
    // The callback owns the panel id and the surface list, so they are still there for a pick made
    // after this function has returned.
    show_chrome_popup_menu(*window, x, y, titles,
                           [panel = std::move(*panel), surfaces = std::move(surfaces)](std::size_t position) {
                               hand_over<AsideOverflowHandler>(AsideOverflowChoice{panel, surfaces, position},
                                                               "aside overflow choice dropped: no handler installed");
                           });
}

// Builds one of two menus: a surface that has a browser tab gets the link commands, any other is
// treated as a mini-app. Both end with Close.
void aside_tab_menu(const RowContext& c) {
    auto panel = chrome_payload_string(c.event, "panel_id");
    if (!panel) return;
    auto surface = chrome_payload_string(c.event, "surface_id");
    if (!surface) return;
    const auto x = chrome_payload_i32(c.event, "screen_x").value_or(0);
    const auto y = chrome_payload_i32(c.event, "screen_y").value_or(0);
    const auto home = windows::chrome::home_control_app_id();
    const auto window = home ? shell_host_window(*home) : std::nullopt;
    if (!window || *panel != "ov.aside-panel") return;
    auto services = shell_services();

    ActionMenu<AsideTabAction> menu;
    if (const auto tab = services->browser->surface_browser_tab_id(*surface)) {
        // Aside tabs are mostly standalone, which the tab strip's entries leave out.
        const auto entry = detail::listed_browser_tab(*tab);
        const std::string url = entry && entry->url ? *entry->url : std::string();
        // The heading is the tab's title, or its URL if it has none. A tab that is not listed, or
        // whose title is present but empty, gets no heading.
        const std::string title = entry ? (entry->title ? *entry->title : url) : std::string();
        if (!title.empty()) {
            // The heading row carries no action, so it cannot lead to a command.
            menu.add({title, false}, std::nullopt);
            menu.separator();
        }
        // Offered only for a standalone tab that is not bound to the tab that opened it.
        if (services->browser->is_standalone_tab(*tab) && !services->browser->tab_bound_to_its_opener(*tab))
            menu.add({rows::menu_text(BuiltinTextKey::OpenInMainArea)}, AsideTabCommand::OpenInMainArea);
        // Pin and Copy Link need a web address: a tab at "about:blank" gets neither.
        if (url.starts_with("http://") || url.starts_with("https://")) {
            const bool pinned = pinned_bookmark_for_url(url).has_value();
            menu.separator();
            menu.add({rows::menu_text(pinned ? BuiltinTextKey::Unpin : BuiltinTextKey::PinToSidebar), true, false, false,
                      static_cast<std::uint8_t>(pinned ? 10 : 8)},
                     AsideTabCommand::TogglePin);
            menu.add({rows::menu_text(BuiltinTextKey::CopyLink), true, false, false, 11}, AsideTabCommand::CopyLink);
        }
    } else {
        const auto target = find_ovapp_surface(*surface);
        // Returning here skips the show call at the end, so a native panel gets no menu at all,
        // not even Close.
        if (target && target->kind == SurfaceTarget::Kind::Native) return;  // not a mini-app
        // A surface with no known target is taken to be named after its app, so its id serves as
        // the app id.
        const std::string app_id = target ? target->app_id : *surface;
        const auto running = services->ovapps->find_running_ovapp(app_id);
        // Version and channel are read only for a running app; the heading of a stopped one is
        // just its name or id.
        const auto info = running ? services->ovapps->ovapp_info(app_id) : std::nullopt;
        auto display = services->ovapps->lookup_app_display_name(app_id);
        if (!display && info) display = info->name;
        menu.add({ovapp_menu_label(app_id, display, info ? std::optional(info->version) : std::nullopt,
                                   info ? std::optional(info->channel) : std::nullopt),
                  false},
                 std::nullopt);
        menu.separator();
        menu.add({rows::menu_text(BuiltinTextKey::OpenInMainArea)}, AsideTabCommand::OpenInMainArea);
        if (running) {
            if (const auto entries = services->ovapps->ovapp_menu_entries(app_id); entries && !entries->labels.empty()) {
                menu.separator();
                for (std::size_t i = 0; i < entries->labels.size(); ++i)
                    menu.add({entries->labels[i]}, ovapp_menu_entry_id(entries->revision, i));
            }
        }
    }
    menu.separator();
    menu.add({rows::menu_text(BuiltinTextKey::Close), true, false, false, 22}, AsideTabCommand::Close);
    // Both strings move into the callback, which comes last because the code above still reads
    // surface. From there they are copied into the choice, since the lambda is not mutable.
    std::move(menu).show(*window, x, y, [panel = std::move(*panel), surface = std::move(*surface)](AsideTabAction a) {
        hand_over<AsideTabMenuHandler>(AsideTabChoice{panel, surface, std::move(a)},
                                       "aside tab menu command dropped: no handler installed");
    });
}

// What a native panel should do on these is left open: the fields are read and nothing more.
void native_panel_tab(const RowContext& c) {
    if (chrome_payload_string(c.event, "panel_id")) (void)chrome_payload_u64(c.event, "tab_id");
}
void native_panel_point(const RowContext& c) {
    if (!chrome_payload_string(c.event, "panel_id")) return;
    (void)chrome_payload_i32(c.event, "screen_x");
    (void)chrome_payload_i32(c.event, "screen_y");
}
void native_panel_new_tab(const RowContext& c) { (void)chrome_payload_string(c.event, "panel_id"); }

// Toggles the home app's whole "native" layer. The panel id only serves to check that the event
// comes from one of the home's native panels.
void native_panel_maximize(const RowContext& c) {
    const auto panel = chrome_payload_string(c.event, "panel_id");
    if (!panel) return;
    const auto home = windows::chrome::home_control_app_id();
    auto services = shell_services();
    if (!home || !services->ovapps->find_running_ovapp(*home) || !services->ovapps->is_home_native_panel(*panel)) return;
    services->ovapps->set_layer_maximized(*home, "native", !services->ovapps->layer_maximized(*home, "native"));
}

// The result says whether the event has been dealt with. False means that the key names no app or
// that a surface already shows it; true is also returned when no window was found and no menu
// appeared.
bool sidebar_ovapp_context_menu(const RowContext& c, std::string_view key) {
    const auto app_key = ovapp_key_app(key);
    if (!app_key) return false;
    const std::string app_id(*app_key);
    auto services = shell_services();
    // A surface showing the app gets the surface's own menu, which is not built here.
    for (const auto& entry : services->ovapps->app_surface_entries(c.owner)) {
        // An entry counts only if its surface can still be found, its kind is 0 and it shows this
        // very app.
        const auto content = services->ovapps->find_app_surface(c.owner, entry.surface_id);
        if (content && entry.kind == 0 && entry.app_id == app_id) return false;
    }
    const auto x = chrome_payload_i32(c.event, "screen_x").value_or(0);
    const auto y = chrome_payload_i32(c.event, "screen_y").value_or(0);
    // The window the event came from is preferred; the owner's host window is the fallback.
    auto window = chrome_payload_source_window(c.event);
    if (!window) window = shell_host_window(c.owner);
    if (!window) {
        log::warn(kRuntimeLogTarget, "no source window for ovapp context menu {}", app_id);
        return true;
    }
    const auto running = services->ovapps->find_running_ovapp(app_id);
    const bool home = detail::is_home_app(app_id);
    // The home app is not offered Pin, Open in Side Panel or Uninstall, so its Pin state is not
    // looked up and stays false.
    const bool pinned = !home && detail::ovapp_pinned(app_id);
    const auto info = running ? services->ovapps->ovapp_info(app_id) : std::nullopt;
    auto display = services->ovapps->lookup_app_display_name(app_id);
    if (!display && info) display = info->name;

    ActionMenu<OvappMenuAction> menu;
    menu.add({ovapp_menu_label(app_id, display, info ? std::optional(info->version) : std::nullopt,
                               info ? std::optional(info->channel) : std::nullopt),
              false},
             std::nullopt);
    menu.separator();
    if (!home) {
        menu.add({rows::menu_text(pinned ? BuiltinTextKey::Unpin : BuiltinTextKey::PinToSidebar)}, OvappMenuCommand::TogglePin);
        menu.separator();
    }
    // These two rows do not depend on the app running: the restart task checks that itself when it
    // starts.
    menu.add({rows::menu_text(BuiltinTextKey::Restart)}, OvappMenuCommand::Restart);
    menu.add({rows::menu_text(BuiltinTextKey::ClearCache)}, OvappMenuCommand::CleanCacheRestart);
    if (!home) {
        menu.separator();
        menu.add({rows::menu_text(BuiltinTextKey::OpenInSidePanel)}, OvappMenuCommand::OpenInSidePanel);
        menu.separator();
        menu.add({rows::menu_text(BuiltinTextKey::Uninstall)}, OvappMenuCommand::Uninstall);
    }
    if (running) {
        if (const auto entries = services->ovapps->ovapp_menu_entries(app_id); entries && !entries->labels.empty()) {
            menu.separator();
            // An empty label stands for a separator, yet it still uses up a position. Labels "A",
            // "" and "B" at revision 4 give the ids "more:4:0" and "more:4:2", which keeps them in
            // step with the app's own list.
            for (std::size_t i = 0; i < entries->labels.size(); ++i)
                if (entries->labels[i].empty()) {
                    menu.separator();
                } else {
                    menu.add({entries->labels[i]}, ovapp_menu_entry_id(entries->revision, i));
                }
        }
    }
    // The Pin state that chose the label travels with the choice, so TogglePin reverses what the
    // user saw rather than the state at the time of the click.
    std::move(menu).show(*window, x, y, [owner = std::string(c.owner), app_id, pinned](OvappMenuAction action) {
        hand_over<OvappMenuHandler>(OvappMenuChoice{owner, app_id, std::move(action), pinned},
                                    "ovapp menu command dropped: no handler installed");
    });
    return true;
}

}  // namespace rows
}  // namespace orvane::shell::runtime
