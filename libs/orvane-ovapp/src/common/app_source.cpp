#include "orvane/ovapp/common/app_source.h"

#include <map>
#include <memory>
#include <mutex>

#include "orvane/ovapp/testing/reset_hooks.h"

namespace orvane::ovapp {
namespace {

using OverrideMap = std::map<std::string, AppSourceOverride, std::less<>>;

std::mutex g_mutex;
// Created by the first setter.
std::unique_ptr<OverrideMap>& map_slot() {
    static std::unique_ptr<OverrideMap> map;
    return map;
}

}  // namespace

std::optional<AppSourceOverride> app_source_override(std::string_view app_id) {
    std::lock_guard lock(g_mutex);
    const auto& map = map_slot();
    if (!map) return std::nullopt;
    auto it = map->find(app_id);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

bool has_dev_source_path(std::string_view app_id) {
    auto entry = app_source_override(app_id);
    return entry && entry->kind == AppSourceOverride::Kind::DevPath;
}

void set_app_source_override(std::string_view app_id) {
    set_app_source_override_value(app_id, AppSourceOverride::host_native());
}

void set_app_source_override_value(std::string_view app_id, AppSourceOverride value) {
    std::lock_guard lock(g_mutex);
    auto& map = map_slot();
    if (!map) map = std::make_unique<OverrideMap>();
    map->insert_or_assign(std::string(app_id), std::move(value));
}

void remove_host_bundled_override(std::string_view app_id) {
    std::lock_guard lock(g_mutex);
    auto& map = map_slot();
    if (!map) return;
    if (auto it = map->find(app_id); it != map->end() && it->second.kind == AppSourceOverride::Kind::HostBundled)
        map->erase(it);
}

namespace testing {
void reset_app_source_overrides() {
    std::unique_ptr<OverrideMap> old;
    std::lock_guard lock(g_mutex);
    old.swap(map_slot());
}
bool app_source_override_map_exists() {
    std::lock_guard lock(g_mutex);
    return map_slot() != nullptr;
}
}  // namespace testing

}  // namespace orvane::ovapp
