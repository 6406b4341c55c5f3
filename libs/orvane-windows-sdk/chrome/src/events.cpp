/*
 * Builds the named events that the chrome emits, and keeps the table of names it knows. The
 * builder functions go through make, which looks up whether the name opens something at the
 * pointer and attaches a JSON payload if there is one. Screen coordinates are not known at that
 * point; with_pointer_origin adds them later to events marked at_pointer. Payloads are ordered
 * JSON, so keys stay in the order they are written here.
 */
#include "orvane/windows/chrome/events.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

namespace orvane::windows::chrome {
namespace {

using EventPayload = nlohmann::ordered_json;

// One table entry. at_pointer marks names whose events need the pointer position, and make copies
// it into the event.
struct EventName {
    std::string_view name;
    bool at_pointer;
};

// The vocabulary the chrome emits.
constexpr EventName kVocabulary[] = {
    {"sidebar.toggle", false},
    {"sidebar.peek", false},
    {"sidebar.action", false},
    {"static-settings.click", false},
    {"sidebar-footer-action.click", false},
    {"sidebar.scroll", false},
    {"sidebar-footer-action.scroll", false},
    {"tabbar.click", false},
    {"tabbar.more.click", true},
    {"sidebar.group.toggle", false},
    {"browser.tab.click", false},
    {"browser.tab.close", false},
    {"sidebar.auxiliary.context-menu", true},
    {"main-workspace.add", false},
    {"app-menu.click", true},
    {"browser.nav.back", false},
    {"browser.nav.forward", false},
    {"browser.nav.reload", false},
    {"browser.bookmark.toggle", false},
    {"browser.pin.toggle", false},
    {"browser.address-bar", false},
    {"browser.page-menu", true},
    {"browser.close", false},
    {"browser.new-tab", false},
    {"browser.tabs.cycle", true},
    {"navigation.back", false},
    {"navigation.home", false},
    {"navigation.refresh", false},
    {"aside-panel.restore", false},
    {"aside-panel.nav.back", false},
    {"aside-panel.nav.forward", false},
    {"aside-panel.nav.reload", false},
    {"aside-panel.nav.home", false},
    {"aside-panel.nav.refresh", false},
    {"aside-panel.tabbar.click", false},
    {"aside-panel.tabbar.menu", true},
    {"aside-panel.collapse", false},
    {"aside-panel.maximize", false},
    {"aside-panel.tab.overflow", true},
    {"aside-panel.tab.click", false},
    {"aside-panel.tab.menu", true},
    {"aside-panel.tab.close", false},
    {"browser-panel.nav.back", false},
    {"browser-panel.nav.forward", false},
    {"browser-panel.nav.reload", false},
    {"browser-panel.close", false},
    {"native-panel.right-click", true},
    {"native-panel.pane-focus", true},
    // Emitted by the native panels' own hit test, carried in the same record.
    {"native-panel.tab.click", false},
    {"native-panel.tab.close", false},
    {"native-panel.tab.rename", false},
    {"native-panel.new-tab", false},
    {"native-panel.maximize", false},
};

// Matches the whole name exactly, case included. The result points into the constant table, so it
// stays valid for the life of the program; null means the name is unknown.
const EventName* find_name(std::string_view name) {
    const auto it = std::ranges::find(kVocabulary, name, &EventName::name);
    return it == std::end(kVocabulary) ? nullptr : &*it;
}

// A name outside the table is not rejected: the event is still made, with at_pointer false. A new
// menu-like event therefore needs a table entry marked true, or it will never receive coordinates.
ChromeEvent make(std::string_view name, std::optional<EventPayload> payload = std::nullopt) {
    ChromeEvent event = chrome_event_new(std::string(name));
    event.at_pointer = opens_at_pointer(name);
    if (payload) event = windows::chrome_event_with_payload(std::move(event), std::move(*payload));
    return event;
}

}  // namespace

// Sets the name only. Unlike make, it does not consult the table, so at_pointer keeps its default.
ChromeEvent chrome_event_new(std::string name) {
    ChromeEvent event;
    event.name = std::move(name);
    return event;
}

bool opens_at_pointer(std::string_view name) {
    const auto* entry = find_name(name);
    return entry != nullptr && entry->at_pointer;
}

bool is_chrome_event_name(std::string_view name) { return find_name(name) != nullptr; }

bool is_consumed_by_window_host(const ChromeEvent& event) { return event.name == "sidebar.peek"; }

// Pairs a click with the menu for the same spot. The menu is marked at_pointer whatever the table
// says, so with_pointer_origin will fill in its position.
ChromeHit event_with_menu(ChromeEvent click, ChromeEvent menu) {
    menu.at_pointer = true;
    return HitEventWithMenu{std::move(click), std::move(menu)};
}

ChromeEvent with_pointer_origin(ChromeEvent event, std::int32_t screen_x, std::int32_t screen_y,
                                winsys::Hwnd source_window) {
    // Other events pass through unchanged, so a caller can run each event through here without
    // checking it first.
    if (!event.at_pointer) return event;
    // Coordinates need an object to live in, so a missing or non-object payload is replaced by an
    // empty one. An existing object keeps its other keys: {"group": "a"} becomes group, screen_x,
    // screen_y and source_window.
    if (!event.payload || !event.payload->is_object()) event.payload = EventPayload::object();
    (*event.payload)["screen_x"] = screen_x;
    (*event.payload)["screen_y"] = screen_y;
    (*event.payload)["source_window"] = static_cast<std::uint64_t>(source_window);
    return event;
}

ChromeEvent plain_event(std::string_view name) { return make(name); }

// The same id is written under both action_id and panel_id, so a reader of either key finds it.
ChromeEvent sidebar_action_event(std::uint64_t generation, std::string_view action_id) {
    return make("sidebar.action", EventPayload{{"generation", generation}, {"action_id", action_id}, {"panel_id", action_id}});
}

// Without an action the action_id key is left out entirely, not written as null, so readers must
// test for its presence.
ChromeEvent static_settings_event(std::uint64_t generation, std::string_view panel_id,
                                  std::optional<std::string_view> action_id) {
    if (!action_id) {
        return make("static-settings.click", EventPayload{{"generation", generation}, {"panel_id", panel_id}});
    }
    return make("static-settings.click",
                EventPayload{{"generation", generation}, {"action_id", *action_id}, {"panel_id", panel_id}});
}

ChromeEvent sidebar_footer_action_event(std::uint64_t generation, std::string_view panel_id) {
    return make("sidebar-footer-action.click", EventPayload{{"generation", generation}, {"panel_id", panel_id}});
}

ChromeEvent sidebar_scroll_event(std::string_view group, std::int32_t offset) {
    return make("sidebar.scroll", EventPayload{{"group", group}, {"offset", offset}});
}

ChromeEvent sidebar_footer_scroll_event(std::string_view group, std::uint64_t row) {
    return make("sidebar-footer-action.scroll", EventPayload{{"group", group}, {"row", row}});
}

ChromeEvent tabbar_click_event(std::string_view group, std::int64_t index) {
    return make("tabbar.click", EventPayload{{"group", group}, {"index", index}});
}

// This name is marked at_pointer, so the payload gains the screen position once
// with_pointer_origin has run.
ChromeEvent tabbar_more_event(std::string_view group) {
    return make("tabbar.more.click", EventPayload{{"group", group}});
}

ChromeEvent sidebar_group_toggle_event(std::string_view group) {
    // A single pair in braces still becomes an object, {"group": ...}, because nlohmann reads a
    // list of two-element lists that each start with a string as key and value pairs.
    return make("sidebar.group.toggle", EventPayload{{"group", group}});
}

// Serves several tab events that differ only in name. The name is passed on unchecked, so a
// misspelt one yields an event that is_chrome_event_name does not recognise.
ChromeEvent tab_event(std::string_view name, std::string_view tab_id) {
    return make(name, EventPayload{{"tab_id", tab_id}});
}

ChromeEvent panel_event(std::string_view name, std::string_view panel_id) {
    return make(name, EventPayload{{"panel_id", panel_id}});
}

ChromeEvent aside_tabbar_click_event(std::string_view panel_id, std::int64_t index) {
    return make("aside-panel.tabbar.click", EventPayload{{"panel_id", panel_id}, {"index", index}});
}

// Ids and titles travel as two separate JSON arrays, each in the order given, so an entry's title
// is found by position and not by key.
ChromeEvent aside_tab_overflow_event(std::string_view panel_id, const std::vector<std::string>& surface_ids,
                                     const std::vector<std::string>& titles) {
    return make("aside-panel.tab.overflow",
                EventPayload{{"panel_id", panel_id}, {"surface_ids", surface_ids}, {"titles", titles}});
}

// Carries both ids, since the surface alone would not tell the receiver which panel the tab was
// used in.
ChromeEvent aside_tab_event(std::string_view name, std::string_view panel_id, std::string_view surface_id) {
    return make(name, EventPayload{{"panel_id", panel_id}, {"surface_id", surface_id}});
}

ChromeEvent browser_panel_nav_event(std::string_view name, std::string_view webtag_key) {
    return make(name, EventPayload{{"webtag_key", webtag_key}});
}

}  // namespace orvane::windows::chrome
