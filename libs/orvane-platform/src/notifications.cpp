#include "orvane/platform/notifications.h"

#include "orvane/platform/app_paths.h"

namespace orvane::platform {

std::string app_user_model_id(const WindowsAppConfig& config) {
    if (config.windows_app_id != kDefaultAppId) return config.windows_app_id;
    return config.windows_app_id + "." + config.product_name;
}

std::expected<void, PlatformError> ensure_toast_activator_registered(std::string_view /*app_user_model_id*/) {
    return {};
}

}  // namespace orvane::platform
