#include "orvane/shell/runtime/managed_surfaces.h"

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/shell/runtime/main_surface.h"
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
        if (!home || !shell_services()->find_running_ovapp(*home)) return false;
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
    // Side panels are resolved by the shell's surface lookup, which this
    // build does not have yet: the surface counts as not resolvable.
    return false;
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
