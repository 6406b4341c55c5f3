/*
 * Translates between the app layer's errors and the updater's. Messages survive both ways, but
 * kinds are merged, so an error that goes there and back may return as another kind.
 */
#include "orvane/ovapp/common/update_errors.h"

#include <nlohmann/json.hpp>

namespace orvane::ovapp {

update::UpdateError update_error_from_ovapp_error(const OvAppError& e) {
    using K = OvAppError::Kind;
    switch (e.kind) {
        case K::ResourceNotFound: return update::UpdateError::resource_not_found(e.message);
        case K::InvalidParameter: return update::UpdateError::invalid_parameter(e.message);
        case K::UnsupportedOperation:
        case K::SurfaceRoleLocked: return update::UpdateError::unsupported_operation(e.message);
        case K::IoError: return update::UpdateError::io(e.message);
        // The host's own code goes along, so the updater's mapping can choose by it.
        case K::VeskJSHost: return update::update_error_from_host_error(e.code, e.message);
        // Kinds not listed above end up here as runtime errors with only their message.
        default: return update::UpdateError::runtime(e.message);
    }
}

OvAppError to_ovapp_error(const update::FetchError& e) {
    if (const auto* detail = std::get_if<update::ProviderErrorDetail>(&e)) {
        // Handed on ordered: a plain JSON object would sort its keys.
        return OvAppError::vesk_js_host(detail->code, detail->message, update::provider_error_data(*detail));
    }
    // Only the text is kept; the update error's kind is not carried over.
    return OvAppError::invalid_parameter(update::update_error_text(std::get<update::UpdateError>(e)));
}

}  // namespace orvane::ovapp
