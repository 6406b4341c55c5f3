#include "orvane/platform/wifi_status.h"

#include <mutex>
#include <set>

namespace orvane::platform {
namespace {

struct WifiListenerRegistry {
    std::mutex mutex;
    std::set<std::uint64_t> ids;
};

WifiListenerRegistry& wifi_listener_registry() {
    static auto* instance = new WifiListenerRegistry;  // used until exit
    return *instance;
}

}  // namespace

std::expected<void, PlatformError> add_wifi_status_listener(std::uint64_t listener_id) {
    std::lock_guard lock(wifi_listener_registry().mutex);
    wifi_listener_registry().ids.insert(listener_id);
    return {};
}

std::expected<void, PlatformError> remove_wifi_status_listener(std::uint64_t listener_id) {
    std::lock_guard lock(wifi_listener_registry().mutex);
    wifi_listener_registry().ids.erase(listener_id);
    return {};
}

std::vector<std::uint64_t> wifi_status_listeners() {
    std::lock_guard lock(wifi_listener_registry().mutex);
    return {wifi_listener_registry().ids.begin(), wifi_listener_registry().ids.end()};
}

}  // namespace orvane::platform
