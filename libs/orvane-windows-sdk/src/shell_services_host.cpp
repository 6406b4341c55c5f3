/*
 * Puts together the host's implementations of the shell's service interfaces and connects the
 * shell to the rest of the SDK. make_host_shell_services only builds the bundle;
 * install_host_shell_services makes it current and then registers the URL, presentation, aside
 * panel, menu and pull-down handlers. The presentation hook refreshes an app's shell layout in the
 * background, reaching the app through the installed services.
 */
#include "shell_services_host.h"

#include <filesystem>
#include <system_error>

#include <asio/post.hpp>
#include <fmt/format.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/window_system.h>

#include "chrome_actions_host.h"
#include "compact_tab_switcher.h"
#include "group_main.h"
#include "host_window.h"
#include "launch.h"
#include "nav_slide_overlay.h"
#include "orvane/base/text.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/instance/ui_events.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/webview/ui_thread.h"
#include "orvane/windows/webtag.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/logic/script_host_callbacks.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/shell/runtime/inline_editor.h"
#include "orvane/windows/chrome/sidebar_rows.h"
#include "sidebar_peek_window.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "orvane/shell/shell_runtime.h"
#include "presentation.h"
#include "pull_refresh.h"
#include "shell_notice.h"
#include "sidebar_width.h"
#include "tabbar_overflow.h"
#include "window_groups.h"

namespace orvane::windows {

// Called as a presentation hook with the window concerned; a window without an owner key is
// ignored.
void refresh_shell_group_registration(WindowHandle window) {
    const auto key = window_owner_key(window);
    if (!key) return;
    // A copy is taken because the task below outlives the key.
    std::string app_id(webtag_app_id(*key));
    // A key that yields no app id, or is nothing more than the app id, is left alone.
    if (app_id.empty() || app_id == *key) return;
    // Whether the app runs is checked inside the task, not before posting, since it may stop while
    // the task waits.
    asio::post(ovapp::shared_runtime(), [app_id = std::move(app_id)] {
        if (shell::runtime::shell_services()->ovapps->find_running_ovapp(app_id))
            shell::runtime::sync_shell_layout_for(app_id);
    });
}

// Each call creates fresh service objects, and nothing uses them until they are installed.
shell::runtime::ShellServices make_host_shell_services() {
    return shell::runtime::ShellServices{std::make_shared<HostShellOvapps>(), std::make_shared<HostShellBrowser>(),
                                         std::make_shared<HostShellWindows>(), std::make_shared<HostShellState>(),
                                         shell::runtime::own_main_area_ops()};
}

// The services go in first because the handlers registered after them end up in code that looks
// them up. If that step fails, its error is returned and no handler is registered.
std::expected<void, std::string> install_host_shell_services(shell::runtime::ShellServices services) {
    if (auto installed = shell::runtime::install_shell_services(std::move(services)); !installed)
        return installed;
    shell::runtime::install_shell_url_handler();
    install_presentation_hooks({refresh_shell_group_registration, hide_duplicate_workspace_windows});
    // No platform router stands before the shell yet: every aside panel event reaches it.
    shell::runtime::install_aside_panel_handler(std::make_shared<const shell::runtime::AsidePanelHandler>(
        [](shell::runtime::AsidePanelEvent event) { shell::runtime::handle_aside_panel_event(event); }));
    shell::runtime::install_runtime_menu_handlers();
    // A page's pull-down refresh, started from its navigation bar or its script, runs through the shell.
    ovapp::install_pull_down_indicator(
        [](const std::string& webtag, bool start) -> std::expected<void, platform::PlatformError> {
            // The shell answers only yes or no, so the error text is chosen from the direction
            // that was asked for.
            if (shell::runtime::control_pull_down_refresh(webtag, start)) return {};
            return std::unexpected(platform::PlatformError::platform(start ? "Failed to start pull down refresh"
                                                                           : "Failed to stop pull down refresh"));
        });
    return {};
}

}  // namespace orvane::windows
