#pragma once
// The host hooks whose answer is a hand-over: page and surface closes, page
// visibility, aside panel events, the UI-update presenter, relayouts of the
// shell owner, browser tab selection and close, the Pins and sidebar-action
// copies, the registry-status notice, moving a mini-app between main and
// aside, and an app's closed surface windows.
//
// Threads: the hook's caller; the presenter's work runs on the shared
// asynchronous runtime.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/base/platform_error.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/shell_files.h"
#include "orvane/shell/sidebar_action.h"

namespace orvane::shell::runtime {

// "user" 0, "programmatic" 1, "owner_closed" 2, "app_closed" 3, "reclaimed" 4
// (ASCII case ignored); anything else 5.
std::uint8_t close_reason_code(std::string_view reason);
void handle_page_surface_closed(std::string_view page_instance_id, std::string_view reason);
// True when delivered; the platform retries a false answer.
bool handle_page_visibility(std::string_view page_instance_id, bool visible);
void handle_surface_closed(std::string_view surface_id, std::string_view reason);
void handle_aside_panel_event(const AsidePanelEvent& event);

// Synchronises the app's layout on the shared runtime, then confirms once.
void present_ui_update(std::string app_id, std::function<void(bool)> confirm);
// relayout_app_surface of the shell owner, when one is set.
void relayout_shell_owner();
void handle_browser_tab_selected(std::string_view tab_id);
// False without a shell owner.
bool handle_close_browser_tab(std::string_view tab_id);
// Completes the request with AssetNotFound "unsupported managed native surface: {name}".
bool refuse_managed_native_surface(std::string_view surface_id, std::string_view native_name, std::string_view role,
                                   PlatformCompletion completion);
bool handle_sidebar_actions(std::vector<SidebarAction> actions);
bool handle_pins_changed(std::vector<ShellPinTarget> pins);
// Opens "orvane://downloads" for the running shell owner; false without one.
bool open_downloads_page();
// Status 2 (maintain) and 4 (suspended) post a notice to the configured home
// mini-app's host window.
void show_registry_status_notice(std::uint8_t status);
// To main: promotes the app's aside; to the side panel: not available yet
// (false).
bool move_ovapp_between_main_and_aside(std::string_view app_id, bool to_main, std::string_view target_surface_id);
// The script's browser-tab focus: a task that, once awaited, reactivates the
// tab for the shell owner and gives the presentation's result; NotSupported
// "browser tab" without a shell owner, Platform "browser presentation was
// cancelled" when the presentation dropped its completion.
asio::awaitable<std::expected<void, platform::PlatformError>> present_browser_tab_for_script(std::string tab_id);

// The web view context menu's extra item: "Refresh" when the webtag's running
// page enables pull-down refresh; its action starts pull-to-refresh.
std::optional<std::string> page_menu_refresh_label(std::string_view webtag);
void page_menu_refresh_action(std::string_view webtag);
// The pull-down refresh control, handed to the window host unchanged.
bool control_pull_down_refresh(std::string_view webtag, bool start);

// The appearance changed: every live web view is told the stored preference
// (0 automatic, 1 light, 2 dark) as its preferred colour scheme, web views
// created later follow it, and the window host re-applies the appearance to
// its windows. webview_color_scheme is the preference plus 1 (0 before the
// first change), the value the web-view host reads at a creation.
void handle_appearance_change();
std::uint8_t webview_color_scheme();

// The app's surface windows closed: drops a pending role-change marker of the
// app and hides a released presentation.
void handle_app_windows_closed(std::string_view app_id, std::uint64_t owner_token);

}  // namespace orvane::shell::runtime
