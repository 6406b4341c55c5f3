#pragma once
// The platform handle: the host's directories and names, published once by the
// mini-app manager's start-up and read by everything that lays out per-app files.
//
// Threads: any thread. The handle is immutable once published.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::ovapp {

struct PlatformHandle {
    std::filesystem::path data_dir;    // root of persistent per-user state
    std::filesystem::path cache_dir;   // root of disposable state
    std::filesystem::path assets_dir;  // the `assets` directory beside the executable
    std::string locale;
    std::string app_id;        // the host's own application id
    std::string product_name;
};

// Publishes `handle` unless a handle is published already; gives the handle
// published afterwards (the earlier one when there was one).
std::shared_ptr<const PlatformHandle> install_platform_handle(std::shared_ptr<const PlatformHandle> handle);

// The published handle, or null before start-up.
std::shared_ptr<const PlatformHandle> current_platform();

// <data>/orvane/ovapps/display-icons: where the app-display writer keeps the
// icons apps set for themselves; none before start-up.
std::optional<std::filesystem::path> display_icons_dir();

// <cache>/orvane/ovapps/icons: the shared cache of registry icons; none before
// start-up.
std::optional<std::filesystem::path> registry_icon_dir();

}  // namespace orvane::ovapp
