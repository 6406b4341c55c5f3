/*
 * Wires the Windows host into the shell runtime: it builds the service set, installs it together
 * with the presentation, aside panel and menu handlers, and adapts pull-down refresh for the
 * mini-app runtime. Installation comes first, since the layout refresh looks its app up through
 * the installed services from a background task.
 */
#include "shell/shell_services_host.h"

#include <asio/post.hpp>

#include "host/host_window.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/ui_events.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/shell/runtime/sidebar_app_menu.h"
#include "orvane/windows/webtag.h"
#include "surfaces/window_groups.h"

namespace orvane::windows {

void refresh_shell_group_registration(WindowHandle window) {
    const auto key = window_owner_key(window);
    if (!key) return;
    // An owned string is needed because the posted lambda takes it along and runs after this
    // function has returned.
    std::string app_id(webtag_app_id(*key));
    // An app id that is empty or equal to the whole owner key names no separate mini-app, so there
    // is no layout to synchronise.
    if (app_id.empty() || app_id == *key) return;
    asio::post(ovapp::shared_runtime(), [app_id = std::move(app_id)] {
        // The check is made when the task runs, not when it is posted, because the app may have
        // stopped in between.
        if (shell::runtime::shell_services()->ovapps->find_running_ovapp(app_id))
            shell::runtime::sync_shell_layout_for(app_id);
    });
}

shell::runtime::ShellServices make_host_shell_services() {
    return shell::runtime::ShellServices{std::make_shared<HostShellOvapps>(), std::make_shared<HostShellBrowser>(),
                                         std::make_shared<HostShellWindows>(), std::make_shared<HostShellState>(),
                                         shell::runtime::own_main_area_ops()};
}

std::expected<void, std::string> install_host_shell_services(shell::runtime::ShellServices services) {
    // The services go in before any hook, so a failed install returns its error text with no
    // handler registered.
    if (auto installed = shell::runtime::install_shell_services(std::move(services)); !installed)
        return std::unexpected(shell::to_string(installed.error()));
    install_presentation_hooks({refresh_shell_group_registration, hide_duplicate_workspace_windows});
    // The surface layer takes the panel's URL-aside events (close, back, forward,
    // reload); every other aside panel event is the shell's.
    shell::runtime::install_aside_panel_handler(std::make_shared<const shell::runtime::AsidePanelHandler>(
        [](shell::runtime::AsidePanelEvent event) {
            // A true result means the surface layer consumed the event. An absent surface id
            // reaches that layer as an empty string, while the shell's handler still receives the
            // optional itself.
            if (ovapp::navigate_aside_browser({event.kind, event.panel_id, event.surface_id.value_or("")})) return;
            shell::runtime::handle_aside_panel_event(event);
        }));
    shell::runtime::install_runtime_menu_handlers();
    return {};
}

ovapp::PullDownIndicator shell_pull_down_indicator() {
    return [](const std::string& webtag, bool start) -> std::expected<void, platform::PlatformError> {
        // A false result becomes a platform error whose text depends on start.
        if (shell::runtime::control_pull_down_refresh(webtag, start)) return {};
        return std::unexpected(platform::PlatformError::platform(start ? "Failed to start pull down refresh"
                                                                       : "Failed to stop pull down refresh"));
    };
}

}  // namespace orvane::windows
