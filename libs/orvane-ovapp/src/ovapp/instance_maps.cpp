#include "orvane/ovapp/instance_maps.h"

#include "orvane/ovapp/ovapp.h"
#include "log_line.h"

namespace orvane::ovapp {

std::shared_ptr<AppOperationLock> per_app_lock(AppLockMap& locks, std::string_view app_id) {
    auto& shard = locks.shard_for(app_id);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(std::string(app_id));
    if (it != shard.entries.end()) return it->second;
    auto created = std::make_shared<AppOperationLock>();
    shard.entries.emplace(std::string(app_id), created);
    return created;
}

void per_app_lock_remove(AppLockMap& locks, std::string_view app_id) {
    std::shared_ptr<AppOperationLock> released;
    auto& shard = locks.shard_for(app_id);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(std::string(app_id));
    if (it == shard.entries.end() || it->second.use_count() != 1) return;
    released = std::move(it->second);
    shard.entries.erase(it);
}

std::optional<InstanceGuard> manager_lookup_app(const InstanceMap& instances, std::string_view app_id) {
    const auto& shard = instances.shard_for(app_id);
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(std::string(app_id));
    if (it == shard.entries.end()) return std::nullopt;
    return InstanceGuard(std::move(lock), it->first, it->second);
}

std::shared_ptr<OvApp> lookup_instance(const InstanceMap& instances, std::string_view app_id) {
    auto guard = manager_lookup_app(instances, app_id);
    if (!guard) return nullptr;
    return guard->instance();
}

std::shared_ptr<OvApp> insert_instance_if_absent(InstanceMap& instances, std::string_view app_id,
                                                 std::shared_ptr<OvApp> instance) {
    auto& shard = instances.shard_for(app_id);
    std::unique_lock lock(shard.mutex);
    auto [it, inserted] = shard.entries.try_emplace(std::string(app_id), std::move(instance));
    return it->second;
}

std::shared_ptr<OvApp> remove_instance_entry(InstanceMap& instances, std::string_view app_id) {
    auto& shard = instances.shard_for(app_id);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(std::string(app_id));
    if (it == shard.entries.end()) return nullptr;
    auto removed = std::move(it->second);
    shard.entries.erase(it);
    return removed;
}

}  // namespace orvane::ovapp
