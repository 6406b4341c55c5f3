/*
 * Refuses every orientation update with a not_supported error, whatever app id is passed in.
 */
#include "orvane/platform/orientation.h"

namespace orvane::platform {

std::expected<void, PlatformError> update_orientation_ui(std::string_view /*app_id*/) {
    return std::unexpected(PlatformError::not_supported("update_orientation_ui not implemented for this platform"));
}

}  // namespace orvane::platform
