#pragma once
#include <filesystem>

#include "orvane/host/windows_app_config.h"

namespace orvane::host {

// A start configuration whose only meaningful field is the assets folder.
inline WindowsAppConfig config_for(const std::filesystem::path& assets) {
    WindowsAppConfig config;
    config.assets_dir = assets;
    return config;
}

}  // namespace orvane::host
