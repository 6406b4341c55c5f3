#include "host/group_registry.h"

#include <map>
#include <mutex>

#include "host/host_window.h"

namespace orvane::windows {
namespace {

struct Groups {
    std::mutex mutex;
    std::map<std::uintptr_t, CoveredMain> covered_main;
    std::optional<std::string> current;
};
Groups& groups() {
    static auto* g = new Groups();
    return *g;
}

}  // namespace

void register_group_main_host(std::string_view webtag, WindowHandle window) {
    register_window_for_key(std::string(webtag), window);
}

void register_host_group_key(WindowHandle window, std::string_view webtag) {
    register_window_owner_key(window, std::string(webtag));
}

void set_current_group_key(std::optional<std::string> key) {
    std::lock_guard lock(groups().mutex);
    groups().current = std::move(key);
}

std::optional<std::string> current_group_key() {
    std::lock_guard lock(groups().mutex);
    return groups().current;
}

void record_covered_main(WindowHandle host, CoveredMain record) {
    std::lock_guard lock(groups().mutex);
    groups().covered_main.insert_or_assign(std::uintptr_t(host), std::move(record));
}

std::optional<CoveredMain> take_covered_main(WindowHandle host) {
    std::lock_guard lock(groups().mutex);
    auto node = groups().covered_main.extract(std::uintptr_t(host));
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void update_covered_main(WindowHandle host,
                         const std::function<std::optional<CoveredMain>(std::optional<CoveredMain>)>& change) {
    std::lock_guard lock(groups().mutex);
    auto& map = groups().covered_main;
    std::optional<CoveredMain> current;
    if (auto node = map.extract(std::uintptr_t(host)); !node.empty()) current = std::move(node.mapped());
    if (auto next = change(std::move(current))) map.insert_or_assign(std::uintptr_t(host), std::move(*next));
}

void forget_group_window(WindowHandle window) {
    std::lock_guard lock(groups().mutex);
    groups().covered_main.erase(std::uintptr_t(window));
}

}  // namespace orvane::windows
