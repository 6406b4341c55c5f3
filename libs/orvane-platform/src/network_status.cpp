#include "orvane/platform/network_status.h"

#include <mutex>
#include <set>

namespace orvane::platform {
namespace {

struct ListenerTable {
    std::mutex mutex;
    std::set<std::uint64_t> ids;
};

ListenerTable& table() {
    static auto* instance = new ListenerTable;  // used until exit
    return *instance;
}

}  // namespace

std::expected<void, PlatformError> add_network_status_listener(std::uint64_t listener_id) {
    std::lock_guard lock(table().mutex);
    table().ids.insert(listener_id);
    return {};
}

std::expected<void, PlatformError> remove_network_status_listener(std::uint64_t listener_id) {
    std::lock_guard lock(table().mutex);
    table().ids.erase(listener_id);
    return {};
}

std::vector<std::uint64_t> network_status_listeners() {
    std::lock_guard lock(table().mutex);
    return {table().ids.begin(), table().ids.end()};
}

}  // namespace orvane::platform
