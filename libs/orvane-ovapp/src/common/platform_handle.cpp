#include "orvane/ovapp/common/platform_handle.h"

#include <mutex>

#include "process_state.h"

namespace orvane::ovapp {
namespace {

std::mutex& platform_mutex() { return detail::platform_handle_mutex(); }
using detail::platform_handle_slot;

}  // namespace

std::shared_ptr<const PlatformHandle> install_platform_handle(std::shared_ptr<const PlatformHandle> handle) {
    std::lock_guard lock(platform_mutex());
    if (!platform_handle_slot()) platform_handle_slot() = std::move(handle);
    return platform_handle_slot();
}

std::shared_ptr<const PlatformHandle> current_platform() {
    std::lock_guard lock(platform_mutex());
    return platform_handle_slot();
}

std::optional<std::filesystem::path> display_icons_dir() {
    auto platform = current_platform();
    if (!platform) return std::nullopt;
    return platform->data_dir / "orvane" / "ovapps" / "display-icons";
}

std::optional<std::filesystem::path> registry_icon_dir() {
    auto platform = current_platform();
    if (!platform) return std::nullopt;
    return platform->cache_dir / "orvane" / "ovapps" / "icons";
}

namespace detail {
std::mutex& platform_handle_mutex() {
    // Leaked with the handle: read by worker threads until exit.
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<const PlatformHandle>& platform_handle_slot() {
    // Leaked: read by worker threads until exit.
    static auto* handle = new std::shared_ptr<const PlatformHandle>;
    return *handle;
}
}  // namespace detail

}  // namespace orvane::ovapp
