#pragma once
// The commands of the aside panel's menus ("ov.aside-panel"): one tab's menu,
// the overflow list and the tab bar's menu; "Open in Main Area", which moves a
// browser page back into the main browser (a mini-app is promoted as an
// aside); and the open panel registry the window host reads when it lays out
// native and browser panels.
//
// Failures are warnings under kRuntimeLogTarget; unknown indexes and missing
// lookups end a choice silently.
//
// Threads: the home window's thread for the choices; the registry from any
// thread (its set and its current key each have their own lock, never held together).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/shell/runtime/sidebar_menus.h"

namespace orvane::shell::runtime {

inline constexpr std::string_view kAsidePanelId = "ov.aside-panel";

void on_aside_tab_menu_choice(const AsideTabChoice& choice);
// A surface id at the position: a tab click event for it.
void on_aside_overflow_choice(const AsideOverflowChoice& choice);

struct AsideTabbarChoice {
    std::string panel_id;
    std::vector<std::int32_t> item_ids;  // one per menu entry
    std::size_t position = 0;
    friend bool operator==(const AsideTabbarChoice&, const AsideTabbarChoice&) = default;
};
// An item id at the position: a tab-bar click event for it.
void on_aside_tabbar_menu_choice(const AsideTabbarChoice& choice);

// "Open in Main Area" of the aside tab `surface_id`: only for "ov.aside-panel".
// A browser tab moves back into the main browser and is activated for the
// home control mini-app; the browser's refusal leaves it in the side panel.
void promote_browser_aside(std::string_view panel_id, std::string_view surface_id);

// The aside registry's order and current entry, and the removal of a surface:
// every entry of the id goes; when it was current the last remaining entry
// becomes current (none when the list is empty).
struct AsideOrder {
    std::vector<std::string> ids;
    std::optional<std::string> current;
    friend bool operator==(const AsideOrder&, const AsideOrder&) = default;
};
void remove_aside_entry(AsideOrder& order, std::string_view surface_id);

// ---- the open panel registry ----
// Open: adds the key; closed: removes it, then clears the current key when it is this one.
void set_panel_open(std::string_view panel_key, bool open);
bool is_panel_open(std::string_view panel_key);
std::vector<std::string> open_panel_keys();
// The current panel key, set when a panel is shown.
void set_current_panel(std::optional<std::string> panel_key);
std::optional<std::string> current_panel();
void clear_current_panel_if(std::string_view panel_key);

}  // namespace orvane::shell::runtime
