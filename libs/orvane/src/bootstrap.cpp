#include "orvane/host/bootstrap.h"

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/host/app_config_loader.h"
#include "orvane/host/extension_registry.h"

namespace orvane::host {

std::expected<StartedHost, HostServiceError> bootstrap_host(const WindowsAppConfig& config) {
    for (const auto& extension : snapshot_extensions()) extension->before_host_bootstrap();

    auto app_config = load_app_config(config);
    if (!app_config) return std::unexpected(HostServiceError::internal("failed to load host app configuration"));

    StartedHost started;
    if (!app_config->home_app_id.empty()) started.home_app_id = app_config->home_app_id;

    if (auto installed = app_context::install_app_config(std::move(*app_config)); !installed) {
        return std::unexpected(HostServiceError::internal(
            fmt::format("failed to initialize app configuration: {}", installed.error().to_string())));
    }
    return started;
}

}  // namespace orvane::host
