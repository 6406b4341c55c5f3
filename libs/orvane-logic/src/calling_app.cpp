/*
 * Resolves a script context to its full mini-app, passing a failed lookup on unchanged.
 */
#include "calling_app.h"

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic {

std::expected<std::shared_ptr<ovapp::OvApp>, ApiError> calling_app(const vesk::Context& context) {
    auto instance = ovapp::appservice::ovapp_from_js_context(context);
    if (!instance) return std::unexpected(std::move(instance.error()));
    // The cast gives null for instances of another kind, which becomes an error, so callers never
    // receive null.
    auto app = std::dynamic_pointer_cast<ovapp::OvApp>(*instance);
    if (!app) return std::unexpected(js_error_internal("OvApp has been dropped"));
    return app;
}

}  // namespace orvane::logic
