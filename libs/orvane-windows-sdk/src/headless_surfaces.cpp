/*
 * Keeps a list of the app surfaces that would be on screen, in the order they were presented, and
 * passes closings and updates on to the shell runtime. The list is shared between threads, so each
 * access holds mutex_.
 */
#include "headless_surfaces.h"

#include <algorithm>

#include "orvane/log/logging.h"
#include "orvane/shell/runtime/host_hooks.h"
#include "orvane/shell/runtime/shell_hooks.h"
#include "orvane/shell/runtime/surface_reconcile.h"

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
    {
        // The lock ends with this block, before the shell runtime is called; otherwise a call back
        // into this host would meet a mutex that is still held.
        std::lock_guard lock(mutex_);
        // Both app and session must match, and repeated presentations of the same pair go
        // together.
        std::erase_if(presented_, [&](const ovapp::SurfacePresentation& p) {
            return p.app_id == app_id && p.session_id == session_id;
        });
    }
    // Runs even when no entry was removed.
    shell::runtime::handle_app_windows_closed(app_id, session_id);
    return {};
}

// The shell runtime answers these hooks.
void HeadlessSurfaceHost::invoke_surface_hook(const std::string& app_id) {
    shell::runtime::mark_surface_role_change(app_id);
}

void HeadlessSurfaceHost::post_ui_update(const std::string& app_id) { shell::runtime::handle_ui_update_request(app_id); }

std::vector<ovapp::SurfacePresentation> HeadlessSurfaceHost::presented() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can read it freely while the list changes.
    return presented_;
}

}  // namespace orvane::windows::detail
