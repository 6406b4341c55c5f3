/*
 * Turns tray events into actions on the shell's surfaces and windows. handle_tray_event sends a
 * click to run_tray_activation and a menu choice to run_menu_command. An activation goes to the
 * listening mini-app, to a surface the shell can resolve, or to the home control mini-app, in that
 * order. Window changes are mostly posted to the window's own thread, and the update prompt is
 * shared through tray_handlers.
 */
#include "tray/tray_activation.h"

#include <ostrel/winsys/constants.h>
#include <ostrel/winsys/window_system.h>

#include <algorithm>
#include <mutex>

#include "host/host_window.h"
#include "host/window_host.h"
#include "orvane/base/text.h"
#include "orvane/host/shell_host.h"
#include "orvane/host/surface_listeners.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/platform/tray_hooks.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/update/update_check.h"
#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/managed_surfaces.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/side_panels.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/message_loop.h"
#include "tray/tray_handlers.h"
#include "tray/tray_icon.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace rt = shell::runtime;

constexpr std::string_view kTrayLog = "orvane_windows_sdk::tray_icon";
constexpr std::string_view kRuntimeLog = "orvane_windows_sdk::shell::runtime";

void show_host_update_prompt() {
    // The local pointer keeps the function alive while it runs, even if another prompt is
    // installed meanwhile.
    if (auto prompt = tray_handlers()->get(&TrayHandlers::update_prompt); prompt && *prompt) (*prompt)();
}

bool post_hide_window(WindowHandle window) {
    return post_window_task(window, [w = to_hwnd(window)] { ws::show_window(w, ws::SW_HIDE); });
}

// The home control mini-app opened at the activator's page and query; the error text.
std::optional<std::string> open_tray_home_app(const std::string& app_id, const TrayActivator& activator) {
    // The app id is recorded as the home control app before the open starts, so code reached from
    // the open already finds it.
    chrome::set_home_control_app_id(app_id);
    std::string page;
    if (activator.surface && activator.surface->page) page = *activator.surface->page;
    // Only an outcome known at once counts; a later one is the open's own business.
    auto error = std::make_shared<std::optional<std::string>>();
    // The callback may run after this function has returned, so the error lives in shared storage
    // that both sides hold. An open still pending gives no error here.
    rt::shell_services()->ovapps->open_main_ovapp(app_id, page, app_id, activator.surface_id, [error](rt::OpenOutcome outcome) {
        if (!outcome.opened) *error = outcome.error;
    });
    return *error;
}

// The toggle of a surface the shell resolves: a shown native panel closes, a
// visible aside gets the focus, anything else shows as a side panel.
bool toggle_resolved_surface(std::string_view surface_id) {
    const auto home = chrome::home_control_app_id();
    // Without a home control app, or for an unknown surface, nothing is done and false lets the
    // caller log its warning.
    if (!home || !rt::find_ovapp_surface(surface_id)) return false;
    const auto target = rt::find_ovapp_surface(surface_id);
    if (!target) {
        log::error(kRuntimeLog, "Windows sidebar footer action was not found: {}", surface_id);
        return true;
    }
    auto services = rt::shell_services();
    if (services->ovapps->is_home_native_panel(surface_id)) {
        // When the side panels have nothing to close under this id, the surface is hidden directly
        // in the app's graph.
        if (!rt::close_side_panel(*home, surface_id, *target)) (void)hide_closed_home_panel(*home, surface_id);
    } else if (rt::is_home_aside_surface(surface_id)) {
        services->ovapps->focus_app_surface(*home, surface_id);
        // The home app is laid out again after the focus moved to its aside.
        services->windows->relayout_app_surface(*home);
    } else {
        (void)rt::show_side_panel(*home, surface_id, *target, rt::kNoPanelEdge, nullptr);
    }
    return true;
}

// The activator's surface is the home control mini-app itself.
bool activate_home_app(const TrayActivator& activator, const std::string& home) {
    auto services = rt::shell_services();
    const auto host = rt::shell_host_window(home);
    const auto main = services->windows->main_window_if_usable();
    const std::string& action = activator.action_kind;
    // Closing hides the window and leaves the mini-app running; without a host window it fails.
    if (action == "closeSurface") return host && post_hide_window(*host);
    if (action == "focusSurface") {
        // The main window is preferred, and the mini-app's own host window is the substitute.
        // Focus does not open the app when neither exists.
        const auto shown = main ? main : host;
        return shown && post_show_window(*shown);
    }
    // A toggle hides the window only if the user can see it. A hidden or minimised one falls
    // through and is shown, as for an open.
    if (action == "toggleSurface" && host && services->windows->is_visible_not_minimised(*host)) return post_hide_window(*host);
    if (main && post_show_window(*main)) return true;
    const auto error = open_tray_home_app(home, activator);
    // Looked up again because the open may have created the window that was missing before.
    const auto again = services->windows->main_window_if_usable() ? services->windows->main_window_if_usable() : rt::shell_host_window(home);
    const bool shown = again && post_show_window(*again);
    // Fails only when the open reported an error at once and no window could be shown; an open
    // still under way counts as handled.
    return !error || shown;
}

void run_menu_command(std::uint32_t id) {
    // Zero means that no entry was chosen.
    if (id == 0) return;
    // The update and quit ids are tested before the mini-app's entries, so they are never sent to
    // it as an index.
    if (id == kTrayUpdateItem) {
        show_host_update_prompt();
        return;
    }
    const auto activator = current_tray_activator();
    if (id == kTrayQuitItem) {
        // Only the menu without the mini-app's items holds "Quit".
        if (!tray_menu_items().empty()) return;
        // If the host's own quit reports failure, the app is ended directly.
        if (auto quit = host::quit_host(); !quit) quit_host_app();
        return;
    }
    // Menu ids start at 1 and the event's index at 0, so id 3 is published as "ov.tray.menu:2".
    // Without a declared surface there is no app to send it to.
    if (!activator || !activator->surface) return;
    (void)ovapp::publish_app_event(activator->surface->app_id, "ov.tray.menu:" + std::to_string(id - 1), "null");
}

}  // namespace

bool hide_closed_home_panel(std::string_view home_app_id, std::string_view surface_id) {
    const auto id = base::trim_white_space(surface_id);
    const auto app = ovapp::lookup_ovapp(home_app_id);
    if (id.empty() || !app) return false;
    const auto state = ovapp::primary_surface_state(*app);
    bool found = false;
    {
        // The lock covers the graph change alone; publishing and the listeners run after it is
        // released.
        std::lock_guard lock(state->graph_mutex);
        found = surface::hide_surface(state->graph, id);
    }
    if (!found) return false;
    ovapp::publish_app_surfaces(*state);
    (void)host::notify_surface_listeners(id, 0);
    return true;
}

bool hide_tray_float_window() {
    const auto popup = tray_popup_window();
    if (!popup) return false;
    const auto h = to_hwnd(*popup);
    // The window system takes a hide only on the window's own thread.
    if (ws::window_thread(h) == ws::current_thread_id()) ws::show_window(h, ws::SW_HIDE);
    else (void)post_window_task(*popup, [h] { ws::show_window(h, ws::SW_HIDE); });
    return true;
}

void install_tray_script_hooks() {
    // The view is read during the call, on the script's own worker.
    platform::install_tray_menu_handler([](std::string_view json) { set_tray_menu_from_json(json); });
    platform::install_tray_hook([](bool wanted) { set_tray_click_to_app(wanted); });
}

bool run_tray_activation(const TrayActivator& activator) {
    // A listening mini-app takes the click instead of the activator's action. The click counts as
    // handled even when no surface names an app to receive it.
    if (tray_click_to_app()) {
        if (activator.surface) (void)ovapp::publish_app_event(activator.surface->app_id, "ov.tray.click", "null");
        return true;
    }
    const std::string& action = activator.action_kind;
    bool done = false;
    if (rt::find_ovapp_surface(activator.surface_id)) {
        // Open and focus are the same request here, and close is its opposite; any other action is
        // treated as a toggle.
        if (action == "openSurface" || action == "focusSurface")
            done = rt::present_managed_surface(activator.surface_id, true, std::nullopt, std::nullopt, nullptr);
        else if (action == "closeSurface")
            done = rt::present_managed_surface(activator.surface_id, false, std::nullopt, std::nullopt, nullptr);
        else
            done = toggle_resolved_surface(activator.surface_id);
    } else if (const auto home = chrome::home_control_app_id();
               home && (*home == activator.surface_id || (activator.surface && activator.surface->app_id == *home))) {
        // The activator names the home control app, or the declared surface that shows it.
        done = activate_home_app(activator, *home);
    }
    // The warning covers both an unknown surface and an action that was tried and failed.
    if (!done)
        log::warn(kTrayLog, "Windows tray activator could not handle {} for surface {}", action, activator.surface_id);
    return done;
}

void handle_tray_event(const TrayEventInfo& event) {
    switch (event.kind) {
        case TrayEvent::Activate:
            // Without an activator a click does nothing, and its result is not needed here because
            // a failure is already logged.
            if (auto activator = current_tray_activator()) (void)run_tray_activation(*activator);
            break;
        // The desktop shows the menu it read from the item; the float gives way to it.
        case TrayEvent::ContextMenu: (void)hide_tray_float_window(); break;
        case TrayEvent::MenuItem: run_menu_command(event.item); break;
        case TrayEvent::BalloonClick: show_host_update_prompt(); break;
    }
}

void install_host_update_prompt(std::function<void()> prompt) {
    // An empty function is stored as a null pointer, which show_host_update_prompt takes as
    // nothing to show.
    tray_handlers()->replace(&TrayHandlers::update_prompt,
                             prompt ? std::make_shared<std::function<void()>>(std::move(prompt)) : nullptr);
}

}  // namespace orvane::windows
