#pragma once
// The dispatcher's rows that live in their own sources: each gets the owner,
// its running record and the event.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/logic/builtin_text.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime::rows {

// A menu label in the chrome's display language.
inline std::string menu_text(logic::BuiltinTextKey key) {
    return windows::chrome::chrome_builtin_text(std::to_underlying(key));
}

// The app id of an "ovapp:" or "pin:ovapp:" chrome key.
inline std::optional<std::string_view> ovapp_key_app(std::string_view key) {
    for (const std::string_view prefix : {"pin:ovapp:", "ovapp:"}) {
        if (key.starts_with(prefix)) return key.substr(prefix.size());
    }
    return std::nullopt;
}

struct RowContext {
    std::string_view owner;
    const RunningOvapp& app;
    const ChromeEvent& event;
};

void browser_new_tab(const RowContext& c);
void main_workspace_add(const RowContext& c);
void browser_tab_click(const RowContext& c);
void browser_tab_close(const RowContext& c);
void browser_nav_back(const RowContext& c);
void browser_nav_forward(const RowContext& c);
void browser_nav_reload(const RowContext& c);
void browser_panel_nav_back(const RowContext& c);
void browser_panel_nav_forward(const RowContext& c);
void browser_panel_nav_reload(const RowContext& c);
void browser_bookmark_toggle(const RowContext& c);
void browser_page_menu(const RowContext& c);
void static_settings_click(const RowContext& c);

}  // namespace orvane::shell::runtime::rows

namespace orvane::shell::runtime::rows {

// Aside-panel events that go to the aside panel's handler with this kind.
template <std::uint8_t Kind>
void aside_panel_event(const RowContext& c);
void aside_tab_overflow(const RowContext& c);
void aside_tab_menu(const RowContext& c);
void native_panel_tab(const RowContext& c);    // tab.click, tab.close, tab.rename
void native_panel_point(const RowContext& c);  // right-click, pane-focus
void native_panel_new_tab(const RowContext& c);
void native_panel_maximize(const RowContext& c);
// Returns false for the keys whose menu is not built here.
bool sidebar_ovapp_context_menu(const RowContext& c, std::string_view key);
bool sidebar_bookmark_context_menu(const RowContext& c, std::string_view key);

}  // namespace orvane::shell::runtime::rows
