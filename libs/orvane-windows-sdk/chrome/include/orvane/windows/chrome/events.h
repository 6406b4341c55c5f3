#pragma once
// The chrome's event vocabulary: every user action on the chrome becomes one
// ChromeEvent (a name and a small JSON payload) that the window host hands to
// the shell runtime. The chrome never changes what it draws itself.
//
// The builders below are the only way the chrome makes events, so names,
// payload members, their order and the at_pointer flag stay as the vocabulary
// fixes them. An event shown with payload {} carries no payload at all.
//
// Threads: pure functions, any thread.
#include <orvane/windows/chrome.h>
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::windows::chrome {

namespace winsys = ::ostrel::winsys;

using windows::ChromeEvent;

// An event with that name: no text, no payload, no next event, at_pointer clear.
ChromeEvent chrome_event_new(std::string name);

// Whether the vocabulary marks `name` as opening something at the pointer.
bool opens_at_pointer(std::string_view name);
// Whether `name` belongs to the vocabulary the chrome emits.
bool is_chrome_event_name(std::string_view name);
// "sidebar.peek" stays with the window host and the peek; it never reaches the
// shell runtime.
bool is_consumed_by_window_host(const ChromeEvent& event);

// What a hit test found (the least form of the panel operations' hit record):
// nothing, one event, or a pair whose menu member answers a secondary click.
struct HitMiss {
    friend bool operator==(const HitMiss&, const HitMiss&) = default;
};
struct HitEvent {
    ChromeEvent event;
    friend bool operator==(const HitEvent&, const HitEvent&) = default;
};
struct HitEventWithMenu {
    ChromeEvent click;
    ChromeEvent menu;  // made with at_pointer set
    friend bool operator==(const HitEventWithMenu&, const HitEventWithMenu&) = default;
};
using ChromeHit = std::variant<HitMiss, HitEvent, HitEventWithMenu>;

// The pair of a row, tile or tab: the click event and the menu event, the
// latter with at_pointer set.
ChromeHit event_with_menu(ChromeEvent click, ChromeEvent menu);

// The window host's dispatch step for an at_pointer event: "screen_x",
// "screen_y" (signed) and "source_window" (the handle as an integer) join the
// payload, an absent payload becoming an empty object first. Other events are
// returned unchanged.
ChromeEvent with_pointer_origin(ChromeEvent event, std::int32_t screen_x, std::int32_t screen_y,
                                winsys::Hwnd source_window);

// ---- builders, one per payload shape ----------------------------------------

// Events without payload: "sidebar.toggle", "main-workspace.add",
// "app-menu.click", the "browser.nav.*", "browser.*" toolbar and
// "navigation.*" events; at_pointer as the vocabulary says.
ChromeEvent plain_event(std::string_view name);

ChromeEvent sidebar_action_event(std::uint64_t generation, std::string_view action_id);
// From a header action `action_id` is given and equals `panel_id`; from a
// footer action it is absent.
ChromeEvent static_settings_event(std::uint64_t generation, std::string_view panel_id,
                                  std::optional<std::string_view> action_id);
ChromeEvent sidebar_footer_action_event(std::uint64_t generation, std::string_view panel_id);
ChromeEvent sidebar_scroll_event(std::string_view group, std::int32_t offset);
ChromeEvent sidebar_footer_scroll_event(std::string_view group, std::uint64_t row);
ChromeEvent tabbar_click_event(std::string_view group, std::int64_t index);
ChromeEvent tabbar_more_event(std::string_view group);
ChromeEvent sidebar_group_toggle_event(std::string_view group);
// "browser.tab.click", "browser.tab.close", "sidebar.auxiliary.context-menu".
ChromeEvent tab_event(std::string_view name, std::string_view tab_id);
// Every event whose only member is "panel_id": the aside-panel navigation,
// restore, collapse, maximize and tab-bar menu events, "browser-panel.close",
// "native-panel.right-click" and "native-panel.pane-focus".
ChromeEvent panel_event(std::string_view name, std::string_view panel_id);
ChromeEvent aside_tabbar_click_event(std::string_view panel_id, std::int64_t index);
// "aside-panel.tab.overflow": the hidden tabs' surface ids and titles, in the
// same order.
ChromeEvent aside_tab_overflow_event(std::string_view panel_id, const std::vector<std::string>& surface_ids,
                                     const std::vector<std::string>& titles);
// "aside-panel.tab.click", "aside-panel.tab.menu", "aside-panel.tab.close".
ChromeEvent aside_tab_event(std::string_view name, std::string_view panel_id, std::string_view surface_id);
// "browser-panel.nav.back", "browser-panel.nav.forward", "browser-panel.nav.reload".
ChromeEvent browser_panel_nav_event(std::string_view name, std::string_view webtag_key);

}  // namespace orvane::windows::chrome
