#include "headless_surfaces.h"

#include <algorithm>

#include "orvane/log/logging.h"

namespace orvane::windows::detail {

std::expected<void, platform::PlatformError> HeadlessSurfaceHost::present_app_surface(
    const ovapp::SurfacePresentation& request) {
    log::debug("orvane_windows_sdk", "presenting {} (session {}) without a window", request.app_id, request.session_id);
    std::lock_guard lock(mutex_);
    presented_.push_back(request);
    return {};
}

std::expected<void, platform::PlatformError> HeadlessSurfaceHost::close_surface_windows_for(const std::string& app_id,
                                                                                            std::uint64_t session_id) {
    std::lock_guard lock(mutex_);
    std::erase_if(presented_, [&](const ovapp::SurfacePresentation& p) {
        return p.app_id == app_id && p.session_id == session_id;
    });
    return {};
}

void HeadlessSurfaceHost::invoke_surface_hook(const std::string&) {}

void HeadlessSurfaceHost::post_ui_update(const std::string&) {}

std::vector<ovapp::SurfacePresentation> HeadlessSurfaceHost::presented() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

}  // namespace orvane::windows::detail
