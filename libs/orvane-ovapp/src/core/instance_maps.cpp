#include "orvane/ovapp/core/instance_maps.h"

#include "orvane/ovapp/core/ovapp.h"
#include "common/log_line.h"
#include "core/process_state.h"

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

void publish_instance_map(std::shared_ptr<const InstanceMap> instances) {
    {
        const detail::CoreStateRef state;
        std::lock_guard lock(state->published_instances.mutex);
        state->published_instances.map.swap(instances);
    }  // the map replaced is released after the lock
}

namespace {
std::shared_ptr<const InstanceMap> published_instances() {
    const detail::CoreStateRef state;
    std::lock_guard lock(state->published_instances.mutex);
    return state->published_instances.map;
}
}  // namespace

std::shared_ptr<OvApp> lookup_ovapp(std::string_view app_id) {
    auto instances = published_instances();
    if (!instances) return nullptr;
    return lookup_instance(*instances, app_id);
}

AppSessionPresence app_session_presence(std::string_view app_id) {
    const auto app = lookup_ovapp(app_id);
    if (!app || app->terminated() || app->session_terminated()) return AppSessionPresence::NotOpen;
    return app->lock_instance_state()->surface_presented ? AppSessionPresence::Aside : AppSessionPresence::Main;
}

std::vector<std::shared_ptr<OvApp>> running_instances() {
    std::vector<std::shared_ptr<OvApp>> out;
    auto instances = published_instances();
    if (!instances) return out;
    for (std::size_t i = 0; i < instances->shard_count(); ++i) {
        const auto& shard = instances->shard_at(i);
        std::shared_lock lock(shard.mutex);
        for (const auto& [id, app] : shard.entries)
            if (app) out.push_back(app);
    }
    return out;
}

bool effective_draft_channel(std::string_view app_id, ChannelRequest requested) {
    std::optional<bool> running;
    if (auto instance = lookup_ovapp(app_id)) running = instance->is_draft();

    if (requested == ChannelRequest::None && running) return *running;
    const bool requested_draft = requested == ChannelRequest::Draft;
    if (!has_dev_source_path(app_id)) return requested_draft;
    if (requested != ChannelRequest::None && running && *running == requested_draft) return requested_draft;
    return true;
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
