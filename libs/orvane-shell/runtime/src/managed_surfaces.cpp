#include "orvane/shell/runtime/managed_surfaces.h"

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include <algorithm>

#include "orvane/shell/runtime/asides.h"
#include "orvane/shell/runtime/main_surface.h"
#include "orvane/shell/runtime/side_panels.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/succession.h"
#include "orvane/windows/chrome/support.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime {

std::optional<PanelEdge> parse_panel_edge(const std::optional<std::string>& edge) {
    const auto text = edge ? base::trim_white_space(*edge) : std::string_view{};
    if (text.empty()) return PanelEdge::None;
    if (text == "left") return PanelEdge::Left;
    if (text == "right") return PanelEdge::Right;
    if (text == "top") return PanelEdge::Top;
    if (text == "bottom") return PanelEdge::Bottom;
    return std::nullopt;
}

bool present_managed_surface(std::string_view surface_id, bool open, const std::optional<std::string>& role,
                             const std::optional<std::string>& edge, PlatformCompletion completion) {
    const auto home = windows::chrome::home_control_app_id();
    if (role && *role == "main") {
        if (!home || !shell_services()->ovapps->find_running_ovapp(*home)) return false;
        if (open) return !present_main_surface(*home, surface_id, std::move(completion)).has_value();
        const bool closed = close_owned_main_surface(*home, surface_id, "programmatic");
        if (completion) {
            if (closed)
                completion({});
            else
                completion(std::unexpected(platform::PlatformError::platform(
                    "failed to close managed main surface '" + std::string(surface_id) + "'")));
        }
        return closed;
    }
    if (role && !role->empty() && *role != "aside") {
        log::warn(kRuntimeLogTarget, "Windows managed surfaces do not support role override: {}", *role);
        return false;
    }
    if (!home) return false;
    if (!parse_panel_edge(edge)) {
        log::warn(kRuntimeLogTarget, "invalid Windows managed surface edge override: {}", *edge);
        return false;
    }
    const auto edge_code = static_cast<std::uint8_t>(*parse_panel_edge(edge));
    const auto target = find_ovapp_surface(surface_id);
    if (!target) return false;
    auto services = shell_services();
    const bool no_edge = edge_code == kNoPanelEdge;
    if (open) {
        if (no_edge && services->ovapps->is_home_native_panel(surface_id)) {
            services->windows->relayout_app_surface(*home);
            if (completion) completion({});
            return true;
        }
        if (no_edge && is_home_aside_surface(surface_id)) {
            if (services->ovapps->find_running_ovapp(*home)) services->ovapps->focus_app_surface(*home, surface_id);
            services->windows->relayout_app_surface(*home);
            if (completion) completion({});
            return true;
        }
        return show_side_panel(*home, surface_id, *target, edge_code, std::move(completion));
    }
    if (is_home_aside_surface(surface_id)) {
        const auto error = close_side_panel(*home, surface_id, *target);
        if (completion) {
            if (error)
                completion(std::unexpected(platform::PlatformError::platform(*error)));
            else
                completion({});
        }
        return !error;
    }
    // Closing a surface that is not shown as an aside: nothing to close.
    services->windows->relayout_app_surface(*home);
    if (completion) completion({});
    return true;
}

bool activate_tray_surface(std::string_view surface_id) {
    return present_managed_surface(surface_id, true, std::nullopt, std::nullopt, nullptr);
}

bool is_home_aside_surface(std::string_view surface_id) {
    const auto home = windows::chrome::home_control_app_id();
    if (!home) return false;
    auto services = shell_services();
    if (!services->ovapps->find_running_ovapp(*home)) return false;
    const auto visible = services->ovapps->visible_aside_surfaces(*home);
    return std::ranges::find(visible, surface_id) != visible.end();
}

bool handle_managed_surface_destroy(std::string_view surface_id, std::string_view kind, std::string_view role) {
    if (!role.empty() && role != "main" && role != "aside" && role != "float") return false;
    const auto owner = windows::chrome::home_control_app_id();
    if (!owner) return false;
    auto services = shell_services();
    std::optional<std::string> app_id;
    bool shown_in_main = false;
    if (kind == "terminal") {
        // A native surface with no mini-app.
    } else if (!kind.empty()) {
        return false;
    } else {
        const auto target = find_ovapp_surface(surface_id);
        if (!target) return false;
        if (target->kind != SurfaceTarget::Kind::Native) {
            app_id = target->app_id;
            const auto app = services->ovapps->find_running_ovapp(*app_id);
            shown_in_main = app && app->placement == 0;
        }
    }
    const bool main = role == "main" || (role.empty() && shown_in_main);
    std::optional<std::string> failure;
    if (app_id) {
        if (auto closed = services->ovapps->close_ovapp(*app_id); !closed) failure = to_string(closed.error());
    } else if (auto closed = services->windows->backend_close_surface(surface_id); !closed) {
        failure = windows::to_string(closed.error());
    }
    const bool destroyed = !failure;
    if (failure)
        log::warn(kRuntimeLogTarget, "failed to destroy Windows managed surface {}: {}", surface_id, *failure);
    set_panel_edge_override(surface_id, kNoPanelEdge);
    if (main && destroyed && services->ovapps->find_running_ovapp(*owner)) {
        // The graph's current main, else its first main.
        const auto entries = services->ovapps->app_surface_entries(*owner);
        auto next = std::ranges::find_if(entries, [](const SurfaceEntryInfo& e) { return e.main_area && e.current; });
        if (next == entries.end()) next = std::ranges::find_if(entries, &SurfaceEntryInfo::main_area);
        if (next != entries.end()) {
            if (auto error = activate_and_present_main_surface(*owner, next->surface_id))
                log::warn(kRuntimeLogTarget, "failed to present successor after managed main close {}: {}",
                          next->surface_id, *error);
        }
    }
    services->windows->relayout_app_surface(*owner);
    return destroyed;
}

bool handle_managed_surface_request(std::string_view surface_id, bool open, const std::optional<std::string>& role,
                                    const std::optional<std::string>& edge, PlatformCompletion completion) {
    auto refusal = platform::PlatformError::asset_not_found("managed surface request rejected: " +
                                                            std::string(surface_id));
    auto holder = std::make_shared<detail::CompletionHolder>(std::move(completion));
    auto forward = [holder](std::expected<void, platform::PlatformError> result) {
        holder->complete(std::move(result));
    };
    if (!present_managed_surface(surface_id, open, role, edge, forward)) holder->complete(std::unexpected(refusal));
    return true;
}

}  // namespace orvane::shell::runtime
