#include "surface/realized_getters.h"

#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"

namespace orvane::logic::surface {
namespace {

constexpr std::string_view kRoleTexts[] = {"main", "aside", "float"};

}  // namespace

std::uint8_t ovapp_presentation_state(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return 2;
    return app->lock_instance_state()->surface_presented ? 1 : 0;
}

std::string_view declared_surface_realized(DeclaredSurfaceHandle& handle) {
    if (handle.app) {
        const auto role = ovapp::app_surface_role(*handle.app, handle.surface_id);
        if (role < 3) handle.cached_role = role;
    }
    return kRoleTexts[handle.cached_role < 3 ? handle.cached_role : 0];
}

std::string_view app_realized(AppHandle& handle) {
    const auto running = ovapp::lookup_ovapp(handle.app_id);
    // The placement the target's session has now; the last one seen once it has none.
    if (running && running == handle.instance.lock())
        if (const auto status = ovapp::ovapp_surface_status(handle.app_id))
            handle.cached_aside = status->placement == 1 ? 1 : 0;
    return handle.cached_aside == 1 ? "aside" : "main";
}

}  // namespace orvane::logic::surface
