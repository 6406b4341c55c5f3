#pragma once
// The surface side of the window host: an app session's surface is
// "presented" by remembering it, so sessions open and close as they would on
// screen; a float page surface is also handed to the platform surface window
// registry, which shows it through the host backend once its web view exists.
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/surface_windows.h"

namespace orvane::windows::detail {

// Gives the surface window registry this host's live web views and page
// visibility (which the page's native components follow).
void install_surface_window_services(std::function<void(std::string_view webtag, bool visible)> page_visibility);

// A session's main page as the surface window registry takes it: the record
// of the app's main surface (the presentation names it by the app id), shown
// in the window's main area when the shell's presentation shows it.
ovapp::PlatformSurfaceRequest main_surface_request(std::string_view app_id, std::string_view webtag,
                                                   std::uint64_t session);

class HeadlessSurfaceHost final : public ovapp::SurfaceHost {
public:
    std::expected<void, platform::PlatformError> present_app_surface(const ovapp::SurfacePresentation& request) override;
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string& app_id,
                                                                           std::uint64_t session_id) override;
    void invoke_surface_hook(const std::string& app_id) override;
    void post_ui_update(const std::string& text) override;

    // The sessions' surfaces presented and not closed since, each once (its
    // latest presentation).
    std::vector<ovapp::SurfacePresentation> presented() const;

private:
    mutable std::mutex mutex_;
    std::vector<ovapp::SurfacePresentation> presented_;
};

}  // namespace orvane::windows::detail
