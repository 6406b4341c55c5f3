/*
 * Finds, promotes and closes the surfaces shown beside the main area, and settles which window
 * edge a panel sits on. Promotion and closing both start from find_ovapp_surface, whose answer
 * decides whether a mini-app or the native backend is dealt with. An edge comes from a recorded
 * override, then from the surface's declaration, then from a fixed default, and changing the
 * override updates the panel and requests a new layout. The backend_ops functions forward to the
 * window backend.
 */
#include "orvane/shell/runtime/asides.h"

#include <orvane/windows/contract_registries.h>
#include <orvane/windows/host_backend.h>

#include "orvane/log/logging.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::shell::runtime {
namespace {

// Turns the backend's result into error text; an empty optional means the surface was closed.
std::optional<std::string> backend_close(std::string_view surface_id) {
    auto closed = shell_services()->windows->backend_close_surface(surface_id);
    if (closed) return std::nullopt;
    return windows::to_string(closed.error());
}

}  // namespace

// A declared surface wins over a running one. Among running mini-apps only those with placement 1
// count, matched by their current surface id or, when they have none, by their app id.
std::optional<SurfaceTarget> find_ovapp_surface(std::string_view surface_id) {
    auto services = shell_services();
    if (auto declared = services->host->declared_surface(surface_id)) return declared;
    for (const auto& app : services->ovapps->collect_running_ovapps()) {
        if (app.placement != 1) continue;
        if (app.current_surface_id.value_or(app.app_id) != surface_id) continue;
        SurfaceTarget target;
        target.kind = SurfaceTarget::Kind::RunningAside;
        target.id = std::string(surface_id);
        target.app_id = app.app_id;
        return target;
    }
    return std::nullopt;
}

// Returns false when nothing was promoted. Once the promotion is accepted it returns true, even if
// presenting the new main fails, which is only logged.
bool promote_aside_to_main(std::string_view surface_key) {
    const auto target = find_ovapp_surface(surface_key);
    if (!target || target->kind == SurfaceTarget::Kind::Native) return false;
    const std::string app_id = target->app_id;
    auto services = shell_services();
    const auto app = services->ovapps->find_running_ovapp(app_id);
    if (!app || app->placement != 1) return false;
    // The page leaves the panel before the promotion is tried; a refusal puts it back, but only if
    // this call had withdrawn it.
    const bool withdrew = services->windows->withdraw_aside_panel_page(surface_key);
    if (auto promoted = services->ovapps->promote_ovapp_aside(app_id); !promoted) {
        log::warn(kRuntimeLogTarget, "aside promotion refused for {}: {}", app_id, to_string(promoted.error()));
        if (withdrew) services->windows->restore_aside_panel_page(surface_key);
        return false;
    }
    // Recording kNoPanelEdge cancels an earlier override, because panel_edge skips recorded values
    // that are not below it.
    set_panel_edge_override(surface_key, kNoPanelEdge);
    (void)dismiss_browser_presentation();
    if (!present_current_ovapp_main(app_id))
        log::warn(kRuntimeLogTarget, "failed to present promoted ovapp main {}", app_id);
    if (const auto home = windows::chrome::home_control_app_id()) relayout_after_main_activation(*home, app_id);
    return true;
}

// Does nothing without a home app. Otherwise the home app is first asked to close the surface if
// it is running, and whatever it answers, the surface's own close follows.
void close_aside(std::string_view surface_key) {
    const auto home = windows::chrome::home_control_app_id();
    if (!home) return;
    auto services = shell_services();
    if (services->ovapps->find_running_ovapp(*home))
        (void)services->ovapps->close_app_surface_for_reason(*home, surface_key, "programmatic");
    // The shell terminal goes straight to the backend, without a lookup among the mini-apps.
    if (surface_key == kShellTerminalKey) {
        if (auto error = backend_close(surface_key))
            log::warn(kRuntimeLogTarget, "failed to close shell terminal: {}", *error);
        return;
    }
    const auto target = find_ovapp_surface(surface_key);
    // A key that matches no surface is treated like a native one and left to the backend.
    if (!target || target->kind == SurfaceTarget::Kind::Native) {
        if (auto error = backend_close(surface_key))
            log::warn(kRuntimeLogTarget, "failed to close Windows native aside {}: {}", surface_key, *error);
        return;
    }
    // This closes the whole mini-app, not just the one surface.
    auto closed = services->ovapps->close_ovapp(target->app_id);
    if (closed) return;
    if (target->kind == SurfaceTarget::Kind::RunningAside)
        log::warn(kRuntimeLogTarget, "failed to close Windows runtime aside {}: {}", surface_key, to_string(closed.error()));
    else
        log::warn(kRuntimeLogTarget, "failed to close Windows ovapp aside {}: {}", target->app_id, to_string(closed.error()));
}

// The override is recorded first because the panel is then given the edge that panel_edge works
// out from it. With an override of 2 the panel gets 2; with kNoPanelEdge it gets the declared
// edge, or 1 if none is declared.
void set_panel_edge_override(std::string_view surface_key, std::uint8_t edge) {
    windows::set_panel_edge_override(surface_key, edge);
    shell_services()->windows->update_aside_panel_edge(surface_key, panel_edge(surface_key));
    request_shell_layout();
}

std::uint8_t panel_edge(std::string_view surface_key) {
    if (auto recorded = windows::panel_edge_override(surface_key); recorded && *recorded < kNoPanelEdge)
        return *recorded;
    if (auto declared = shell_services()->host->declared_surface(surface_key); declared && declared->edge < kNoPanelEdge)
        return declared->edge;
    return 1;
}

void request_shell_layout() { windows::chrome::request_main_window_layout(); }

// Edge 1 and any unknown value read as "right", which agrees with the default of panel_edge.
std::string_view panel_edge_name(std::uint8_t edge) {
    switch (edge) {
        case 0: return "left";
        case 2: return "top";
        case 3: return "bottom";
        default: return "right";
    }
}

windows::BackendResult backend_ops::show_native_panel(std::string_view surface_id, std::string_view title,
                                                      std::string_view message, std::uint8_t edge) {
    // Without a backend its error goes back to the caller and nothing is registered.
    auto backend = windows::host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->register_native_surface(surface_id, title, message, edge);
}

bool backend_ops::has_surface(std::string_view surface_id) {
    return windows::backend_is_surface_open(surface_id);
}

windows::BackendResult backend_ops::close_surface(std::string_view surface_id) {
    return windows::backend_close_surface(surface_id);
}

}  // namespace orvane::shell::runtime
