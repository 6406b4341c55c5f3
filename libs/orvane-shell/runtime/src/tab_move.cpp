/*
 * Moves a browser tab out of the main area into a side panel of the configured home app, undoing
 * the move if a late step refuses. The tab is docked first and its panel surface opened second;
 * only a failure after docking needs the tab sent back. The owner passed by the caller is used for
 * succession, reactivation and relayout, while the panel itself belongs to the home app.
 */
#include "orvane/shell/runtime/tab_move.h"

#include <expected>
#include <string>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {
namespace {

using platform::PlatformError;

// The running mini-app whose id is the configured home app id.
std::optional<RunningOvapp> configured_home_app() {
    for (auto& app : shell_services()->ovapps->collect_running_ovapps()) {
        if (app.is_configured_home) return std::move(app);
    }
    return std::nullopt;
}

// Steps that may refuse; the refusal's display text.
std::expected<void, std::string> dock_into_side_panel(std::string_view tab_id) {
    auto services = shell_services();
    // The tab and home app checks come before docking, so a refusal here has changed nothing and
    // needs no undo.
    const auto tab = detail::listed_browser_tab(tab_id);
    if (!tab) return std::unexpected(to_string(PlatformError::asset_not_found("browser tab " + std::string(tab_id))));
    const auto home = configured_home_app();
    if (!home) return std::unexpected(to_string(PlatformError::asset_not_found("shell owner ovapp")));
    if (auto docked = services->browser->dock_browser_tab(tab_id, home->app_id, home->session_id); !docked)
        return std::unexpected(to_string(docked.error()));

    // From here the tab is standalone: a refusal moves it back first.
    const auto undock = [&](std::string error) -> std::expected<void, std::string> {
        // A failed move back is just logged; the caller still receives the error that caused the
        // undo.
        if (auto back = services->browser->move_tab_to_main_browser(tab_id); !back)
            log::warn(kRuntimeLogTarget, "failed to move browser tab {} back into the main browser: {}", tab_id,
                      to_string(back.error()));
        return std::unexpected(std::move(error));
    };
    const auto id = base::trim_white_space(tab_id);
    if (id.empty()) return undock(to_string(PlatformError::invalid_parameter("browser tab id must not be empty")));
    const std::string surface_id = std::string(kBrowserTabSurfacePrefix) + std::string(id);
    if (auto opened = services->ovapps->open_browser_side_panel_surface(home->app_id, surface_id, id, tab->url.value_or(""));
        !opened)
        return undock(to_string(opened.error()));
    return {};
}

}  // namespace

void move_browser_tab_to_side_panel(std::string_view owner_app_id, std::string_view tab_id) {
    auto services = shell_services();
    // A presented tab hands the main area to its successor before it leaves. If docking is then
    // refused, the tab is activated again below, and the relayout runs in both cases.
    if (presented_browser_tab_id() == tab_id)
        present_successor_key(owner_app_id, successor_main_key(single_key_set(tab_id), tab_id));
    if (auto moved = dock_into_side_panel(tab_id); !moved) {
        log::warn(kRuntimeLogTarget, "moving browser tab {} into the side panel refused: {}", tab_id, moved.error());
        activate_browser_tab(owner_app_id, tab_id, false);
    }
    services->windows->relayout_app_surface(owner_app_id);
}

}  // namespace orvane::shell::runtime
