/*
 * Stores the process's platform handle and derives icon directories from it. The first non-null
 * handle installed stays for the life of the state, and readers share ownership of it.
 */
#include "orvane/ovapp/common/platform_handle.h"

#include <mutex>

#include "process_state.h"

namespace orvane::ovapp {

std::shared_ptr<const PlatformHandle> install_platform_handle(std::shared_ptr<const PlatformHandle> handle) {
    const detail::CommonStateRef state;
    std::lock_guard lock(state->platform_mutex);
    if (!state->platform) state->platform = std::move(handle);
    // Returns the handle in force, which is the earlier one when the caller came second.
    return state->platform;
}

std::shared_ptr<const PlatformHandle> current_platform() {
    const detail::CommonStateRef state;
    std::lock_guard lock(state->platform_mutex);
    return state->platform;
}

// Empty until a platform is installed. Only the path is composed; nothing is created on disk.
std::optional<std::filesystem::path> display_icons_dir() {
    auto platform = current_platform();
    if (!platform) return std::nullopt;
    return platform->data_dir / "orvane" / "ovapps" / "display-icons";
}

std::optional<std::filesystem::path> registry_icon_dir() {
    auto platform = current_platform();
    if (!platform) return std::nullopt;
    // Under the cache directory, unlike the display icons, which sit under the data directory.
    return platform->cache_dir / "orvane" / "ovapps" / "icons";
}

}  // namespace orvane::ovapp
