#include "orvane/ovapp/session/navigation_surface.h"

#include <mutex>
#include <optional>

#include "orvane/base/text.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/ovapp/session/surface_state.h"

namespace orvane::ovapp {

std::expected<void, OvAppError> resolve_app_navigation(const std::shared_ptr<OvApp>& app,
                                                       const StartupOptions& options) {
    auto url = build_startup_url(options, *app);
    if (!url) return std::unexpected(url.error());
    std::shared_ptr<PageInstance> from;
    if (auto current = current_page_instance(*app)) from = *current;
    auto navigated = navigate_page_host(app, from, *url, NavigationKind::ReLaunch);
    if (!navigated) return std::unexpected(navigated.error());
    return {};
}

asio::awaitable<std::expected<void, OvAppError>> navigate_in_presented_surface(std::shared_ptr<OvApp> app,
                                                                               std::string surface_id,
                                                                               StartupOptions options) {
    const std::string id(base::trim_white_space(surface_id));
    if (id.empty()) co_return std::unexpected(OvAppError::invalid_parameter("shell surface id must not be empty"));
    const auto state = primary_surface_state(*app);
    {
        const auto pair_lock = surface_operation_lock(*state, id, std::nullopt);
        const auto guard = co_await pair_lock->lock();
        if (!guard) co_return std::unexpected(OvAppError::runtime("surface operation cancelled: " + id));

        SurfacePresentation request;
        request.platform_text = app->app_context() ? app->app_context()->product_name : std::string();
        request.app_id = app->app_id();
        request.display_name = ovapp_display_name(*app);
        request.surface_id = id;
        request.session_id = app->session_id();
        {
            std::lock_guard lock(state->graph_mutex);
            if (const auto* node = find_surface_node(state->graph, id)) {
                // The window host finds the surface by its id; its request carries no key or owner.
                request.role = static_cast<std::uint32_t>(node->role);
                request.aside = node->role == SurfaceNodeRole::Aside;
            }
        }
        if (auto presented = surface_result_to_host(present_app_surface(request)); !presented)
            co_return std::unexpected(presented.error());
        bool shown = false;
        {
            std::lock_guard lock(state->graph_mutex);
            shown = show_window_surface(state->graph, id);
        }
        if (shown) publish_app_surfaces(*state);
    }
    co_return resolve_app_navigation(app, options);
}

}  // namespace orvane::ovapp
