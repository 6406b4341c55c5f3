/*
 * Looks up and removes the channel switch recorded for an app, locking only the shard that holds
 * its id. The lookup returns a shared pointer, so the record outlives the lock and its own
 * removal.
 */
#include "orvane/ovapp/core/channel_switches.h"

namespace orvane::ovapp {

std::shared_ptr<ChannelSwitch> find_channel_switch(const ChannelSwitchTable& table, std::string_view app_id) {
    const auto& shard = table.shard_for(app_id);
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(std::string(app_id));
    return it == shard.entries.end() ? nullptr : it->second;
}

bool remove_finished_channel_switch(ChannelSwitchTable& table, std::string_view app_id,
                                    const std::shared_ptr<ChannelSwitch>& record) {
    std::shared_ptr<ChannelSwitch> removed;  // released after the lock
    auto& shard = table.shard_for(app_id);
    std::unique_lock lock(shard.mutex);
    auto it = shard.entries.find(std::string(app_id));
    // Matching the pointer keeps a newer switch stored under the same id; an unfinished one stays
    // too.
    if (it == shard.entries.end() || it->second != record || !it->second->finished()) return false;
    removed = std::move(it->second);
    shard.entries.erase(it);
    return true;
}

}  // namespace orvane::ovapp
