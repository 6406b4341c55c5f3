/*
 * Turns named chrome events from shell windows into actions on running ovapps, browser tabs, the
 * sidebar and side panels. A handler bound to one window's app id passes its events to the
 * dispatcher, which picks an owner, finds its running record and runs the table row with the
 * event's name. Some rows act here through the shell services, some call functions declared in
 * chrome_rows.h, and others copy payload fields into a ChromeAction for the window services.
 * Payload readers check JSON types and return nothing on a mismatch. Sidebar state lives in keyed
 * view-state entries, and the aside panel handler in a shared slot.
 */
#include "orvane/shell/runtime/chrome_events.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "orvane/log/logging.h"
#include "chrome_rows.h"
#include "orvane/shell/runtime/address_input.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/pins.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/shell/runtime/surface_menu.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/contract_registries.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

// Returns null for a missing payload, a payload that is not an object, or an absent field. A field
// holding JSON null is still found, so callers must check the type. The pointer leads into the
// event's own payload and must not outlive the event.
const nlohmann::ordered_json* payload_member(const ChromeEvent& event, std::string_view field) {
    if (!event.payload || !event.payload->is_object()) return nullptr;
    const auto it = event.payload->find(field);
    return it == event.payload->end() ? nullptr : &*it;
}

// The readers log the same text for an absent field and for one of the wrong type, so the log line
// does not tell the two apart.
void warn_missing(const ChromeEvent& event, std::string_view type, std::string_view field) {
    log::warn(kRuntimeLogTarget, "Windows shell chrome command {} missing {} field {}", event.name, type, field);
}

void not_handled(std::string_view owner) {
    log::error(kRuntimeLogTarget, "Windows shell chrome event was not handled for {}", owner);
}

// What one row's action gets: the owner, its running record and the event.
struct Dispatch {
    std::string owner;
    RunningOvapp app;
    // Both references point at locals of dispatch_chrome_event and end with that call. Work posted
    // for later must take its own copies, as tabbar_more_click does.
    const ChromeEvent& event;
    const ShellServices& services;
};

void relayout(Dispatch& d) { d.services.windows->relayout_app_surface(d.owner); }

// ---- the rows of this runtime --------------------------------------------------

void restore_covered_webview(Dispatch& d) {
    if (auto restored = d.services.windows->restore_covered_main_webview(); !restored)
        log::warn(kRuntimeLogTarget, "failed to restore ovapp webview for {}: {}", d.owner,
                  windows::to_string(restored.error()));
}

// Brings the clicked tab bar's owner to the front, publishes the new tab selection, then runs the
// tab's capsule action. A missing index stops it before anything has changed.
void tabbar_click(Dispatch& d) {
    const auto index = chrome_payload_u64(d.event, "index");
    if (!index) return;
    d.services.windows->dismiss_tabbar_overflow(d.owner);
    // Dismissing clears the presented tab, so the result is kept here: the end of the function
    // needs it to decide whether the main view has to be presented again.
    const bool browser = dismiss_browser_presentation();
    // Read before the owner is brought forward, so not_main describes the state the click found
    // and not the one it makes.
    const auto main_app = d.services.ovapps->current_main_ovapp_id();
    const bool not_main = !main_app || *main_app != d.owner;
    if (not_main) {
        d.services.ovapps->bring_ovapp_forward(d.owner);
    } else {
        d.services.ovapps->clear_app_surface_focus(d.owner);
    }
    if (const auto tab_bar = d.services.ovapps->current_tab_bar(d.owner)) {
        // The initial page stands in while no current page path is recorded. If the result is
        // empty, no records are published, but the capsule action still runs.
        const std::string current = d.app.current_page_path.value_or(d.app.initial_page_path);
        if (!current.empty()) {
            std::vector<std::string> paths{current};
            const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*index));
            // An index past the last item adds no path, so just the current page's record is
            // refreshed.
            if (low >= 0 && static_cast<std::size_t>(low) < tab_bar->items.size())
                paths.push_back(tab_bar->items[static_cast<std::size_t>(low)].page_path);
            // unique removes adjacent duplicates only, hence the sort. Clicking the tab already
            // shown gives the same path twice and publishes one record; going from page "a" to
            // page "b" publishes two.
            std::ranges::sort(paths);
            paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
            for (const auto& path : paths) {
                if (path.empty()) continue;
                auto record = build_shell_window_record(d.app, path);
                // The page being left and the page being opened both get the clicked index, so
                // their tab bars agree on the selection before the capsule action runs.
                if (record.chrome) record.chrome->selected_tab_index = low;
                const auto page = d.services.ovapps->page_view(d.owner, path);
                // A page that has no view yet has no webtag to publish under, so it is skipped.
                if (!page) continue;
                register_layout_owner(page->webtag, d.owner);
                publish_shell_window_record(page->webtag, std::move(record));
            }
        }
    }
    (void)d.services.ovapps->run_capsule_action(d.owner, 0, std::to_string(*index));
    // With the owner already the main app and no browser shown, the right view is in front and
    // nothing more is needed. Otherwise the owner's main view is presented; if that fails, a
    // dismissed browser falls back to restoring the covered webview, and without one the failure
    // is logged.
    if (not_main || browser) {
        if (present_current_ovapp_main(d.owner)) return;
        if (browser) {
            restore_covered_webview(d);
        } else {
            log::warn(kRuntimeLogTarget, "failed to present tabbar owner ovapp {}", d.owner);
        }
    }
}

void tabbar_more_click(Dispatch& d) {
    auto record = build_chrome_entry_record(d.owner);
    if (!record) return;
    // The override flag (`edge` set: the sidebar is enabled) or an unset slot leaves no overflow slot.
    const auto slot = record->tab_more_index;
    // A negative slot means none is set, and the size check keeps the slot inside the entries:
    // with 4 entries, slots 0 to 3 pass and 4 is refused. The sign is tested first because the
    // cast would turn -1 into a huge number.
    if (record->edge != 0 || slot < 0 || static_cast<std::size_t>(slot) >= record->tab_entries.size()) return;
    const auto window = shell_host_window(d.owner);
    if (!window) return;
    // The posted task can run after this call has returned, when the references in the Dispatch
    // are gone. It therefore owns a services pointer, the window handle and the record.
    auto services = shell_services();
    const bool posted = windows::backend_post_to_window_thread(
        *window, [services, window = *window, record = std::move(*record)]() mutable {
            services->windows->open_tabbar_overflow_sheet(window, std::move(record));
        });
    if (!posted)
        log::warn("orvane_windows_sdk::window_host::tabbar_overflow",
                  "failed to post TabBar overflow sheet to owner=WindowHandle({:#x})",
                  static_cast<std::uintptr_t>(*window));
}

void navigation_action(Dispatch& d, std::string_view action) {
    // The relayout follows a handled action only; a refused one leaves the surface as it is and
    // logs an error.
    if (d.services.ovapps->run_capsule_action(d.owner, 2, action)) {
        relayout(d);
    } else {
        not_handled(d.owner);
    }
}

void navigation_back(Dispatch& d) { navigation_action(d, "back"); }
void navigation_refresh(Dispatch& d) { navigation_action(d, "refresh"); }

void navigation_home(Dispatch& d) {
    // The browser is dismissed before the home action runs, and the result is kept because the
    // view underneath must be shown again afterwards, whether or not the action was handled.
    const bool browser = dismiss_browser_presentation();
    const bool handled = d.services.ovapps->run_capsule_action(d.owner, 2, "home");
    // The && and the negation make this a fallback chain: no browser means nothing to uncover, and
    // the covered webview is restored only when presenting the owner's main view fails.
    if (browser && !present_current_ovapp_main(d.owner)) restore_covered_webview(d);
    if (handled) {
        relayout(d);
    } else {
        not_handled(d.owner);
    }
}

void browser_close(Dispatch& d) {
    close_presented_browser(d.owner);
    relayout(d);
}

void browser_address_bar(Dispatch& d) {
    const auto tab = presented_browser_tab_id();
    if (!tab) return;
    const auto entry = browser_tab_entry_by_id(*tab);
    std::string initial;
    // A blank or new-tab page, a tab without a URL and a tab without an entry all open the editor
    // with empty text.
    if (entry && entry->url && !is_blank_or_new_tab_url(*entry->url)) initial = *entry->url;
    // The commit handler is made with the tab id read above, the same one the editor is opened
    // for.
    d.services.windows->open_address_editor(*tab, initial, make_address_commit_handler(d.owner, *tab));
}

void browser_pin_toggle(Dispatch& d) {
    const auto tab = presented_browser_tab_id();
    if (!tab) return;
    const auto entry = browser_tab_entry_by_id(*tab);
    // Unlike the address bar, a pin needs the tab's entry, so a tab id without one ends the
    // action.
    if (!entry) return;
    toggle_page_pin(d.owner, *entry);
}

void sidebar_toggle(Dispatch& d) { toggle_sidebar_mode(d.owner); }

void sidebar_group_toggle(Dispatch& d) {
    const auto group = chrome_payload_string(d.event, "group");
    if (!group) return;
    (void)update_chrome_view_state(*group, [](ChromeViewState& s) { s.group_collapsed = !s.group_collapsed; });
    // The collapsed flag is kept under the group's own key, so the group's surface is laid out
    // again here, not the event owner's.
    d.services.windows->relayout_app_surface(*group);
}

void sidebar_scroll(Dispatch& d) {
    const auto group = chrome_payload_string(d.event, "group");
    if (!group) return;
    // Both fields are read before the state is touched, so a malformed event leaves the old
    // position. A negative offset is stored as 0, for example -12 becomes 0; no upper limit is
    // applied here.
    const auto offset = chrome_payload_i32(d.event, "offset");
    if (!offset) return;
    (void)update_chrome_view_state(sidebar_state_key(*group),
                                   [&](ChromeViewState& s) { s.scroll_offset = std::max(0, *offset); });
    relayout(d);
}

// Stores the first visible footer row under the same key as the sidebar's scroll offset. The row
// is unsigned, so it needs no clamp at zero, and its upper end is not checked here.
void sidebar_footer_scroll(Dispatch& d) {
    const auto group = chrome_payload_string(d.event, "group");
    if (!group) return;
    const auto row = chrome_payload_u64(d.event, "row");
    if (!row) return;
    (void)update_chrome_view_state(sidebar_state_key(*group), [&](ChromeViewState& s) { s.footer_first_row = *row; });
    relayout(d);
}

// ---- rows carried out by the other chrome components --------------------------

// Which fields a forwarded row reads; required ones end the action when absent.
enum class Field : std::uint8_t {
    PanelId,       // text: panel_id
    TabId,         // text: tab_id
    ActionId,      // text: action_id
    Generation,    // number: generation (u64)
    Screen,        // screen_x, screen_y (i32, 0 when absent)
    SourceWindow,  // source_window
};

// Copies one field into the action and returns false when a required one is missing. The panel,
// tab and action ids share action.text, so a row may list just one of them; a second would
// overwrite the first.
bool read_field(Dispatch& d, ChromeAction& action, Field field) {
    const auto text = [&](std::string_view name, std::optional<std::string>& into) {
        into = chrome_payload_string(d.event, name);
        return into.has_value();
    };
    switch (field) {
        case Field::PanelId:
            return text("panel_id", action.text);
        case Field::TabId:
            return text("tab_id", action.text);
        case Field::ActionId:
            return text("action_id", action.text);
        case Field::Generation: {
            const auto n = chrome_payload_u64(d.event, "generation");
            if (!n) return false;
            // Generations above the signed 64-bit maximum become negative here; casting back to
            // unsigned gives the original number.
            action.number = static_cast<std::int64_t>(*n);
            return true;
        }
        case Field::Screen:
            // An absent coordinate does not end the action, but the reader still logs a warning
            // for it.
            action.screen_x = chrome_payload_i32(d.event, "screen_x").value_or(0);
            action.screen_y = chrome_payload_i32(d.event, "screen_y").value_or(0);
            return true;
        case Field::SourceWindow:
            // A handle that is absent or names no live window becomes Null, and the action still
            // goes ahead.
            action.source_window = chrome_payload_source_window(d.event).value_or(windows::WindowHandle::Null);
            return true;
    }
    return false;
}

// Reads the fields in list order and gives up at the first required one that is missing, so a
// half-filled action is never run. For {PanelId, Generation}, panel_id "p" and generation 7 give
// text "p" and number 7.
void forward(Dispatch& d, std::initializer_list<Field> fields) {
    ChromeAction action;
    action.name = d.event.name;
    action.owner = d.owner;
    for (const auto field : fields) {
        if (!read_field(d, action, field)) return;
    }
    d.services.windows->run_chrome_action(action);
}

using F = Field;

// The mini-app menu of an app entry is built here; the other keys' menus are
// carried out by the chrome components.
void sidebar_auxiliary_context_menu(Dispatch& d) {
    const auto key = chrome_payload_string(d.event, "tab_id");
    if (!key) return;
    const rows::RowContext context{d.owner, d.app, d.event};
    // Each builder returns false for keys it does not own, and || stops at the first that accepts,
    // so a key opens one menu. Keys starting with "surface:" are tried next, and the rest are
    // forwarded.
    if (rows::sidebar_ovapp_context_menu(context, *key) || rows::sidebar_bookmark_context_menu(context, *key)) return;
    if (key->starts_with("surface:")) {
        show_surface_context_menu(d.owner, surface_id_of_key(*key), chrome_payload_source_window(d.event),
                                  chrome_payload_i32(d.event, "screen_x").value_or(0),
                                  chrome_payload_i32(d.event, "screen_y").value_or(0));
        return;
    }
    forward(d, {Field::TabId, Field::Screen, Field::SourceWindow});
}

// A row carried out in its own source.
template <void (*Run)(const rows::RowContext&)>
void row(Dispatch& d) {
    // The context holds views and references into the Dispatch, so a row that defers work must
    // copy what it needs.
    Run(rows::RowContext{d.owner, d.app, d.event});
}
using Action = void (*)(Dispatch&);

// A plain function pointer keeps the table constexpr, and lambdas without captures convert to it.
// The array's length is written out: a row added without raising it does not compile, while a
// length raised without a row leaves an entry with an empty name and a null action.
struct Row {
    std::string_view name;
    Action action;
};

// clang-format off
constexpr std::array<Row, 52> kRows{{
    {"tabbar.click", tabbar_click},
    {"tabbar.more.click", tabbar_more_click},
    {"navigation.back", navigation_back},
    {"navigation.refresh", navigation_refresh},
    {"navigation.home", navigation_home},
    {"browser.close", browser_close},
    {"sidebar-footer-action.click", [](Dispatch& d) { forward(d, {F::PanelId, F::Generation}); }},
    {"static-settings.click", row<rows::static_settings_click>},
    {"browser.tabs.cycle", [](Dispatch& d) { forward(d, {F::SourceWindow}); }},
    {"browser.new-tab", row<rows::browser_new_tab>},
    {"main-workspace.add", row<rows::main_workspace_add>},
    {"browser.tab.click", row<rows::browser_tab_click>},
    {"browser.tab.close", row<rows::browser_tab_close>},
    {"sidebar.auxiliary.context-menu", sidebar_auxiliary_context_menu},
    {"browser-panel.close", [](Dispatch& d) { forward(d, {F::PanelId}); }},
    {"browser-panel.nav.back", row<rows::browser_panel_nav_back>},
    {"browser-panel.nav.forward", row<rows::browser_panel_nav_forward>},
    {"browser-panel.nav.reload", row<rows::browser_panel_nav_reload>},
    {"aside-panel.tab.click", row<rows::aside_panel_event<0>>},
    {"aside-panel.tab.close", row<rows::aside_panel_event<1>>},
    {"aside-panel.tab.menu", row<rows::aside_tab_menu>},
    {"aside-panel.tab.overflow", row<rows::aside_tab_overflow>},
    {"aside-panel.collapse", row<rows::aside_panel_event<2>>},
    {"aside-panel.maximize", row<rows::aside_panel_event<3>>},
    {"aside-panel.nav.back", row<rows::aside_panel_event<8>>},
    {"aside-panel.nav.home", row<rows::aside_panel_event<5>>},
    {"aside-panel.nav.refresh", row<rows::aside_panel_event<6>>},
    {"aside-panel.restore", row<rows::aside_panel_event<4>>},
    {"aside-panel.tabbar.click", row<rows::aside_panel_event<7>>},
    {"aside-panel.tabbar.menu", [](Dispatch& d) { forward(d, {F::PanelId, F::Screen}); }},
    {"aside-panel.nav.forward", row<rows::aside_panel_event<9>>},
    {"aside-panel.nav.reload", row<rows::aside_panel_event<10>>},
    {"native-panel.tab.click", row<rows::native_panel_tab>},
    {"native-panel.tab.close", row<rows::native_panel_tab>},
    {"native-panel.new-tab", row<rows::native_panel_new_tab>},
    {"native-panel.maximize", row<rows::native_panel_maximize>},
    {"native-panel.tab.rename", row<rows::native_panel_tab>},
    {"native-panel.right-click", row<rows::native_panel_point>},
    {"native-panel.pane-focus", row<rows::native_panel_point>},
    {"browser.nav.back", row<rows::browser_nav_back>},
    {"browser.nav.forward", row<rows::browser_nav_forward>},
    {"browser.nav.reload", row<rows::browser_nav_reload>},
    {"browser.address-bar", browser_address_bar},
    {"browser.bookmark.toggle", row<rows::browser_bookmark_toggle>},
    {"browser.pin.toggle", browser_pin_toggle},
    {"browser.page-menu", row<rows::browser_page_menu>},
    {"sidebar.toggle", sidebar_toggle},
    {"sidebar.group.toggle", sidebar_group_toggle},
    {"sidebar.scroll", sidebar_scroll},
    {"sidebar-footer-action.scroll", sidebar_footer_scroll},
    {"sidebar.action", [](Dispatch& d) { forward(d, {F::ActionId, F::Generation}); }},
    {"app-menu.click", [](Dispatch& d) { forward(d, {F::Screen}); }},
}};
// clang-format on

constexpr std::array<std::string_view, 5> kOvappEvents{"navigation.back", "navigation.home", "navigation.refresh",
                                                       "tabbar.click", "tabbar.more.click"};

// The owner of the event, or none when it is dropped.
std::optional<std::string> shell_owner(std::string_view window_app_id, const ChromeEvent& event) {
    const bool ovapp_event = std::ranges::find(kOvappEvents, event.name) != kOvappEvents.end();
    if (event.name == "tabbar.click" || event.name == "tabbar.more.click") {
        // A tab bar can belong to a group other than the window's app, and a group named in the
        // payload wins. Without one, a warning is logged and the window's app is used.
        if (auto group = chrome_payload_string(event, "group")) return group;
    }
    // Navigation and tab bar events act on the window's own app. The other names belong to the
    // shell and go to the home control app: "sidebar.toggle" from a window of app "x" is run for
    // the home app, not for "x".
    if (ovapp_event) return std::string(window_app_id);
    const auto home = windows::chrome::home_control_app_id();
    if (home && *home == window_app_id) return std::string(window_app_id);
    if (home) return home;
    // With no home control app, a shell event has no one to act on it and is dropped.
    log::warn(kRuntimeLogTarget, "ignoring Windows shell chrome event without a shell owner: {} ({})", window_app_id, event.name);
    return std::nullopt;
}

}  // namespace

// Built from the dispatch table on first use, so the published names cannot drift from the handled
// ones. The views point at string literals and the vector is static, so both stay valid for the
// whole run.
const std::vector<std::string_view>& chrome_event_names() {
    static const auto names = [] {
        std::vector<std::string_view> out;
        for (const auto& row : kRows) out.push_back(row.name);
        return out;
    }();
    return names;
}

std::optional<std::string> chrome_payload_string(const ChromeEvent& event, std::string_view field) {
    const auto* v = payload_member(event, field);
    // An empty string counts as present; callers that cannot use one must test for it.
    if (!v || !v->is_string()) {
        warn_missing(event, "string", field);
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::uint64_t> chrome_payload_u64(const ChromeEvent& event, std::string_view field) {
    const auto* v = payload_member(event, field);
    // The JSON library stores non-negative parsed integers as unsigned, while a value set from a
    // C++ int is stored as signed. Both are accepted here: 3 passes either way, while -1 and 3.0
    // are refused with a warning.
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    warn_missing(event, "u64", field);
    return std::nullopt;
}

std::optional<std::int32_t> chrome_payload_i32(const ChromeEvent& event, std::string_view field) {
    const auto* v = payload_member(event, field);
    if (v && v->is_number_integer()) {
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        // Unsigned values are compared as unsigned, since reading a very large one as a signed
        // 64-bit number could wrap it into range. So 3000000000 is refused because it exceeds
        // 2147483647, while a signed -5 passes.
        if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(hi))
                return static_cast<std::int32_t>(v->get<std::uint64_t>());
        } else if (const auto n = v->get<std::int64_t>(); n >= lo && n <= hi) {
            return static_cast<std::int32_t>(n);
        }
    }
    warn_missing(event, "i32", field);
    return std::nullopt;
}

// Returns nothing, without a warning, when the field is absent or unusable, so callers can treat
// the source window as optional.
std::optional<windows::WindowHandle> chrome_payload_source_window(const ChromeEvent& event) {
    const auto* v = payload_member(event, "source_window");
    if (!v || !v->is_number_integer()) return std::nullopt;
    std::uintptr_t raw = 0;
    if (v->is_number_unsigned()) {
        raw = static_cast<std::uintptr_t>(v->get<std::uint64_t>());
    } else {
        const auto n = v->get<std::int64_t>();
        if (n <= 0) return std::nullopt;
        raw = static_cast<std::uintptr_t>(n);
    }
    const auto handle = static_cast<windows::WindowHandle>(raw);
    // A handle from a payload is only a number: it counts when it names a live window.
    if (handle == windows::WindowHandle::Null || !shell_services()->windows->is_window(handle)) return std::nullopt;
    return handle;
}

// The flag is optional: an absent field or one that is not a boolean reads as false, and nothing
// is logged.
bool event_compact_group(const ChromeEvent& event) {
    const auto* v = payload_member(event, "compact_group");
    return v && v->is_boolean() && v->get<bool>();
}

// Keeps the strings in order and skips other elements, so ["a", 1, "b"] gives "a" and "b". A
// missing field and an empty array both give an empty list.
std::vector<std::string> chrome_event_string_list(const ChromeEvent& event, std::string_view field) {
    std::vector<std::string> out;
    const auto* v = payload_member(event, field);
    if (!v || !v->is_array()) return out;
    for (const auto& element : *v) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

void dispatch_chrome_event(std::string_view window_app_id, ChromeEvent event) {
    auto owner = shell_owner(window_app_id, event);
    if (!owner) return;
    // This local pointer keeps the services alive while the action uses them through the reference
    // in the Dispatch.
    auto services = shell_services();
    auto app = services->ovapps->find_running_ovapp(*owner);
    // An owner that is not running has no record for the rows to work on, so the event is dropped
    // without a log line.
    if (!app) return;
    Dispatch d{std::move(*owner), std::move(*app), event, *services};
    for (const auto& row : kRows) {
        // Names are compared exactly and the first match ends the search, so a second row with the
        // same name would never run.
        if (row.name == event.name) {
            row.action(d);
            return;
        }
    }
    log::warn(kRuntimeLogTarget, "unknown Windows shell chrome command for {}: {}", d.owner, event.name);
    not_handled(d.owner);
}

std::function<void(ChromeEvent)> make_chrome_event_handler(std::string owner_app_id) {
    // The id is held through a shared pointer, so copies of the returned function share one
    // string, which lives as long as any of them.
    auto owner = std::make_shared<const std::string>(std::move(owner_app_id));
    return [owner](ChromeEvent event) { dispatch_chrome_event(*owner, std::move(event)); };
}

// Returns whether a browser was in front, which callers use to decide if the main view must be
// presented again. The presentation generation advances in either case, even when the result is
// false.
bool dismiss_browser_presentation() {
    (void)advance_browser_presentation_generation();
    // Without a presented tab id, the main window may still be owned by a browser key, meaning the
    // browser app id followed by a colon. That also counts as a browser in front.
    if (!presented_browser_tab_id()) {
        const auto key = windows::backend_main_window_owner_key();
        const std::string prefix = std::string(kBrowserAppId) + ":";
        if (!key || !key->starts_with(prefix)) return false;
    }
    set_presented_browser_tab(std::nullopt);
    return true;
}

// While the home app is running, its id is the key for every group, so they share one scroll
// position. Otherwise each app id keeps its own.
std::string sidebar_state_key(std::string_view app_id) {
    if (auto home = windows::chrome::home_control_app_id()) {
        if (shell_services()->ovapps->find_running_ovapp(*home)) return *home;
    }
    return std::string(app_id);
}

// Mode 1 opens or closes the sidebar on demand and saves nothing; mode 2 collapses or expands it
// and persists the choice. Other modes leave the state alone, though the surface is still laid out
// again.
void toggle_sidebar_mode(std::string_view owner_app_id) {
    const auto mode = home_sidebar_mode(std::nullopt);
    std::optional<ShellError> failed;
    (void)update_chrome_view_state(owner_app_id, [&](ChromeViewState& s) {
        if (mode == 1) {
            s.transient_open = false;
            // An open sidebar closes unless it is collapsed, in which case it stays open and is
            // expanded by the next line. That is why collapsed is read here before it is cleared.
            s.on_demand_open = s.on_demand_open ? s.collapsed : true;
            s.collapsed = false;
        } else if (mode == 2) {
            s.transient_open = false;
            s.on_demand_open = false;
            const bool was_collapsed = s.collapsed;
            s.collapsed = !s.collapsed;
            s.user_toggled = true;
            // Saved under the view-state lock so two toggles persist in order.
            auto runtime = active_shell_runtime();
            if (!runtime) {
                // The state in memory has already been flipped and stays so when saving is
                // impossible. The error is carried out of the callback and logged after the update
                // has returned.
                failed = runtime.error();
                return;
            }
            // Starts from the stored sidebar state, so the fields not set here are written back as
            // they were. A width that is NaN, infinite, zero or negative is replaced by the
            // default.
            auto sidebar = (*runtime)->window_state().sidebar;
            if (!std::isfinite(sidebar.expanded_width) || sidebar.expanded_width <= 0)
                sidebar.expanded_width = kDefaultSidebarWidth;
            // The sidebar is expanded now exactly if it was collapsed before: collapsed true
            // becomes false, and expanded is saved as true.
            sidebar.expanded = was_collapsed;
            if (auto saved = save_sidebar_chrome(**runtime, sidebar); !saved) failed = saved.error();
        }
    });
    if (failed) log::warn(kRuntimeLogTarget, "could not persist the sidebar mode: {}", to_string(*failed));
    shell_services()->windows->relayout_app_surface(owner_app_id);
}

// Replaces the handler installed before. Installing a null pointer or an empty handler makes later
// aside panel events drop with a warning.
void install_aside_panel_handler(std::shared_ptr<const AsidePanelHandler> handler) {
    detail::StateRef()->installed.replace(&detail::Installed::aside_panel_handler, std::move(handler));
}

void send_aside_panel_event(AsidePanelEvent event) {
    // The handler is copied out of the shared state first and called afterwards from this local
    // copy.
    const auto handler = detail::StateRef()->installed.get(&detail::Installed::aside_panel_handler);
    // Two checks are needed: the slot may hold no pointer, or a pointer to a handler with nothing
    // to call.
    if (!handler || !*handler) {
        log::warn(kRuntimeLogTarget, "aside panel event dropped: no handler installed");
        return;
    }
    (*handler)(std::move(event));
}

}  // namespace orvane::shell::runtime
