#pragma once
// The shell runtime's process-wide slots: each a value behind its own lock,
// created on first use and held only for one read, insert, removal or swap.
// Readers get copies; writers replace whole values. No two are held at once.
//
// Threads: every call from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/shell/shell_files.h"
#include "orvane/shell/sidebar_action.h"

namespace orvane::shell::runtime {

// The log target of the shell runtime.
inline constexpr std::string_view kRuntimeLogTarget = "orvane_windows_sdk::shell::runtime";
// The browser mini-app.
inline constexpr std::string_view kBrowserAppId = "app.orvane.browser";

// The window chrome state of one owner key (an app id or a chrome group text).
struct ChromeViewState {
    std::uint64_t footer_first_row = 0;
    std::int32_t scroll_offset = 0;  // never below 0
    bool transient_open = false;
    bool collapsed = false;
    bool on_demand_open = false;
    bool group_collapsed = false;
    bool user_toggled = false;  // set: the saved sidebar state is not consulted again
    friend bool operator==(const ChromeViewState&, const ChromeViewState&) = default;
};

// A copy of the owner's record. The first access creates it all zero; until
// `user_toggled` is set, each access takes `collapsed` from the saved sidebar
// state (the inverse of "expanded") when the active shell state exists, and
// then sets `user_toggled`.
ChromeViewState chrome_view_state(std::string_view owner_key);
// Runs `change` on the owner's record (got or created as above) under the
// map's lock and gives the record after it. `change` must not call the runtime.
ChromeViewState update_chrome_view_state(std::string_view owner_key,
                                         const std::function<void(ChromeViewState&)>& change);

// The browser presentation generation: advanced to supersede presentations.
std::uint64_t advance_browser_presentation_generation();
std::uint64_t browser_presentation_generation();

// The browser tab last presented in a main surface. Storing none also clears
// the covered main.
void set_presented_browser_tab(std::optional<std::string> tab_id);
std::optional<std::string> presented_browser_tab_id();
// The key of the main surface that the presented browser tab covers.
void set_covered_main_id(std::optional<std::string> key);
std::optional<std::string> covered_main_id();

// The app the runtime is laying out (sync_shell_layout), none otherwise: the
// sidebar owner when no home control app is configured.
void set_current_layout_app(std::optional<std::string> app_id);
std::optional<std::string> current_layout_app();

// The start-up browser tab of a browser-only start, recorded once.
void set_startup_browser_tab_id(std::string tab_id);
std::optional<std::string> startup_browser_tab_id();

// Set at start-up for a browser-only start; cleared by present_browser_main.
void set_browser_only_mode(bool on);
bool browser_only_mode();

// Main surface id -> the browser tab it shows.
void remember_browser_main_tab(std::string surface_id, std::string tab_id);
std::optional<std::string> browser_main_tab(std::string_view surface_id);
void forget_browser_main_tab(std::string_view surface_id);
std::vector<std::string> browser_main_tab_ids();
// The (surface id, tab id) pairs, in surface id order.
std::vector<std::pair<std::string, std::string>> browser_main_tab_pairs();

// The Pins copy and the resolved sidebar actions that the hooks fill.
void set_pins_copy(std::vector<ShellPinTarget> pins);
std::vector<ShellPinTarget> pins_copy();
void set_resolved_sidebar_actions(std::optional<std::vector<SidebarAction>> actions);
std::optional<std::vector<SidebarAction>> resolved_sidebar_actions();

// The Settings entry kind: 0 control app page, 1 browser route, 2 native
// action, 3 none (also before start-up set it).
void set_settings_entry_kind(std::uint8_t kind);
std::uint8_t settings_entry_kind();

// The remembered sidebar order, the last tab strip (key, main-area flag) and
// the header logo path, all replaced at each chrome build.
std::vector<std::string> sidebar_order();
std::vector<std::pair<std::string, bool>> last_tab_strip();
std::optional<std::string> header_logo_path();

}  // namespace orvane::shell::runtime
