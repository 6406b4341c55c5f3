#include "orvane/windows/app_start.h"

#include <memory>
#include <mutex>

#include <orvane/windows/contract_registries.h>

#include "desktop_window.h"
#include "headless_backend.h"
#include "headless_surfaces.h"
#include "orvane/host/bootstrap.h"
#include "orvane/host/url_surfaces.h"
#include "orvane/ovapp/manager.h"
#include "orvane/ovapp/platform_surfaces.h"
#include "orvane/ovapp/session.h"
#include "orvane/host/visibility.h"
#include "orvane/log/logging.h"
#include "orvane/platform/app_paths.h"
#include "orvane/platform/host_exit.h"
#include "orvane/windows/message_loop.h"

namespace orvane::windows {
namespace {

// The window host keeps what the bootstrap started for the rest of the process.
std::mutex g_started_mutex;
std::optional<host::StartedHost> g_started;

}  // namespace

std::expected<void, host::AppStartError> start_windows_app(const WindowsAppOptions& options) {
    prepare_message_queue();

    const host::WindowsAppConfig config = options.asset_dir
                                              ? platform::windows_app_config_for_assets(*options.asset_dir)
                                              : platform::load_windows_app_config();

    // No development WebSocket endpoint exists in this build.
    log::init_logging(/*dev_ws_enabled=*/false);

    install_host_backend(std::make_shared<detail::HeadlessHostBackend>());
    install_visibility_handler(&host::on_webview_visibility);
    ovapp::install_surface_host(std::make_shared<detail::HeadlessSurfaceHost>());
    ovapp::install_url_surface_content_provider(&host::provide_url_surface_webview);
    ovapp::install_surface_close_handler(&host::close_surface_by_id);
    // The host's quit (tray, app menu) ends the message loop like a close would.
    platform::install_exit_hook([] { post_quit_message(0); });

    auto started = host::bootstrap_host(config);
    if (!started) return std::unexpected(host::AppStartError::runtime_error(std::move(started.error())));
    const auto home_app_id = started->home_app_id;
    {
        std::lock_guard lock(g_started_mutex);
        if (!g_started) g_started = std::move(*started);
    }
    // On a desktop the host window shows; without a display the host stays headless.
    detail::start_desktop_window(config.product_name.empty() ? std::string("Orvane WebView") : config.product_name);
    if (!home_app_id) return {};

    // The window is "up": the home mini-app's logic starts, then its first
    // surface opens as the launch configuration's main surface.
    if (auto launched = host::start_home_ovapp_logic(); !launched)
        return std::unexpected(
            host::AppStartError::runtime_error(host::HostServiceError::internal(std::move(launched.error()))));
    auto home = ovapp::lookup_ovapp(*home_app_id);
    if (!home) return std::unexpected(host::AppStartError::missing_ovapp());
    if (auto opened = ovapp::open_ovapp_session(home, ovapp::StartupOptions{}); !opened)
        return std::unexpected(
            host::AppStartError::with_text(host::AppStartError::Kind::OpenOvApp, ovapp::to_string(opened.error())));
    return {};
}

}  // namespace orvane::windows
