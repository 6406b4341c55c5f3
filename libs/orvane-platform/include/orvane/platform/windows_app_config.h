#pragma once
// WindowsAppConfig: the host's start configuration, built once before the
// bootstrap and shared read-only by the bootstrap and the mini-app manager.
#include <filesystem>
#include <string>

namespace orvane::platform {

struct WindowsAppConfig {
    std::filesystem::path data_dir;   // per-user data ("data" under the state root)
    std::filesystem::path cache_dir;  // per-user cache ("cache" under the state root)
    std::filesystem::path assets_dir; // app.json, ui.json and the built-in mini-apps
    std::string user_locale_name;     // BCP 47 tag of the user's locale ("en-US" when unknown)
    std::string windows_app_id;       // the configured app id
    std::string product_name;         // the configured product name

    friend bool operator==(const WindowsAppConfig&, const WindowsAppConfig&) = default;
};

}  // namespace orvane::platform
