#include "orvane/windows/app_start.h"

#include <memory>
#include <mutex>

#include <orvane/windows/contract_registries.h>

#include "headless_backend.h"
#include "orvane/host/bootstrap.h"
#include "orvane/host/visibility.h"
#include "orvane/log/logging.h"
#include "orvane/platform/app_paths.h"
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

    auto started = host::bootstrap_host(config);
    if (!started) return std::unexpected(host::AppStartError::runtime_error(std::move(started.error())));

    std::lock_guard lock(g_started_mutex);
    if (!g_started) g_started = std::move(*started);
    return {};
}

}  // namespace orvane::windows
