#pragma once
// What keeps the main area filled when what it shows goes away: the successor
// of a closed tab-strip entry, closing entries from the tab strip, closing a
// declared main surface with its providers, restoring the main a browser
// covered, and the close pass after the browser's tabs changed.
//
// Failures are logged under kRuntimeLogTarget; none stops the later steps.
//
// Threads: the chrome's thread, except the close pass, which runs on the
// shared asynchronous runtime through the installed ShellTimer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::shell::runtime {

// ---- successors ----------------------------------------------------------------

using KeySet = std::set<std::string, std::less<>>;
KeySet single_key_set(std::string_view key);
bool is_successor_candidate(const KeySet& excluded, std::string_view key);
// The nearest accepted key after the closing key in the sidebar order, else
// the nearest before it; none when the key is not in the order.
std::optional<std::string> successor_main_key(const KeySet& excluded, std::string_view closing_key);
// None ends the browser presentation; a mini-app key activates the mini-app;
// a "surface:" key activates that declared main surface; any other key is
// selected as a browser tab.
void present_successor_key(std::string_view owner_app_id, const std::optional<std::string>& key);

// In browser-only mode the only ordinary tab is reset to "about:blank"
// instead of closed; true when it took the close over.
bool reset_browser_only_root_tab(std::string_view tab_id, bool compact_group);
// Whether the main browser has a tab neither in the compact group nor standalone.
bool has_ordinary_browser_tab();

// Closes the owner's surface with its providers and presents the graph's next
// main; true when a surface was closed.
bool close_owned_main_surface(std::string_view owner_app_id, std::string_view surface_id, std::string_view reason);
// Activates (unless it is a browser main) and presents the surface; the error text.
std::optional<std::string> activate_and_present_main_surface(std::string_view owner_app_id,
                                                             std::string_view surface_id);

// ---- closing tab-strip entries ------------------------------------------------------

void close_main_surface_tab(std::string_view owner_app_id, std::string_view surface_id);
void close_sidebar_ovapp(std::string_view owner_app_id, std::string_view app_id);
void close_browser_tab_entry(std::string_view owner_app_id, std::string_view tab_id);
void close_compact_browser_tab(std::string_view owner_app_id, std::string_view tab_id);

// ---- leaving the browser ----------------------------------------------------------

// Brings a mini-app main back after the browser presentation ended: the
// current main mini-app, else the group main the browser covered, else the owner.
void restore_covered_main(std::optional<std::string_view> owner_app_id);
// Ends the browser presentation; when a tab was presented, restores the covered main.
void close_presented_browser(std::string_view owner_app_id);

// ---- the close pass ------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kBrowserCloseDebounce{180};

// The browser's tabs changed: advances the close generation and starts the
// pass, after 180 ms while ordinary tabs remain, else at once. Only the pass
// of the newest generation acts.
void browser_tabs_changed();
std::uint64_t browser_close_generation();
// The pass itself.
void reconcile_browser_close();

// The back and forward state of the compact tab shown in the aside panel.
struct AsideBrowserNavState {
    bool can_go_back = false;
    bool can_go_forward = false;
    friend bool operator==(const AsideBrowserNavState&, const AsideBrowserNavState&) = default;
};
AsideBrowserNavState aside_browser_nav_state();

}  // namespace orvane::shell::runtime
