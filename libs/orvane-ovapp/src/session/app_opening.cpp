/*
 * Opens an app in its draft or release channel while an instance of the other channel may still be
 * running, and holds the navigation entry that respects the app stack's capacity.
 * switch_channel_and_open loops: a blocking step under the per-app lock either finds nothing to
 * switch, which leads to the open, or yields a ChannelSwitch record. A record means an old worker
 * is still ending, so the coroutine waits for it, removes the record and decides again from the
 * start. The records sit in sharded maps that concurrent openers share, so several callers can
 * wait on one switch.
 */
#include "orvane/ovapp/session/app_opening.h"

#include <fmt/format.h>

#include "common/blocking_pool.h"
#include "common/log_line.h"
#include "orvane/ovapp/core/channel_switches.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/update/update_check.h"

namespace orvane::ovapp {
namespace {

using log::Level;
using SwitchStart = std::expected<std::shared_ptr<ChannelSwitch>, OvAppError>;
using OpenResult = std::expected<std::shared_ptr<OvApp>, OvAppError>;

// The switch's previous worker has ended, one way or the other.
asio::awaitable<std::expected<void, OvAppError>> await_switch(const std::shared_ptr<ChannelSwitch>& record) {
    // Without a termination to wait on, only an outcome already stored can answer; with neither,
    // the wait ends in an error instead of hanging.
    if (!record->termination()) {
        if (auto outcome = record->outcome()) co_return *outcome;
        co_return std::unexpected(OvAppError::runtime("Worker termination completion channel closed"));
    }
    record->add_waiter();
    auto waiting = record->termination()->wait();
    auto outcome = co_await std::move(waiting);
    record->remove_waiter();
    record->finish(outcome);
    co_return outcome;
}

}  // namespace

// A null pointer means there is nothing to switch and the open may go ahead, a record means a
// worker has to end first, and an error refuses the switch.
SwitchStart begin_channel_switch(OvApps& manager, std::string_view app_id, bool draft) {
    return under_per_app_lock(manager.app_locks, app_id, [&]() -> SwitchStart {
        if (auto record = find_channel_switch(manager.channel_switches, app_id)) {
            // An unfinished switch is joined whatever channel this caller wants; once it ends, the
            // caller's next pass looks at the instances afresh.
            if (!record->finished()) return record;
            remove_finished_channel_switch(manager.channel_switches, app_id, record);
        }
        auto running = lookup_instance(manager.instances, app_id);
        if (!running || running->terminated() || running->is_draft() == draft) return nullptr;
        if (running->kind() == OvAppKind::ControlSurface)
            return std::unexpected(
                OvAppError::invalid_parameter("host control surfaces cannot select a downloaded draft"));
        // The record wraps what the destruction returned, so a failed destruction leaves no record
        // behind for others to wait on.
        auto ended = destroy_ovapp_instance(manager, running);
        if (!ended) return std::unexpected(ended.error());
        auto record = std::make_shared<ChannelSwitch>(*ended);
        auto& shard = manager.channel_switches.shard_for(app_id);
        std::unique_lock lock(shard.mutex);
        shard.entries.insert_or_assign(std::string(app_id), record);
        return record;
    });
}

void remove_channel_switch_record(OvApps& manager, std::string_view app_id,
                                  const std::shared_ptr<ChannelSwitch>& awaited) {
    std::shared_ptr<ChannelSwitch> removed;  // released after the lock
    auto& shard = manager.channel_switches.shard_for(app_id);
    std::unique_lock lock(shard.mutex);
    auto found = shard.entries.find(std::string(app_id));
    // Waiters compare by identity: if two wait on record A and the first removes it and then
    // starts B, the second finds B here and must leave it alone.
    if (found == shard.entries.end() || found->second != awaited) return;
    removed = std::move(found->second);
    shard.entries.erase(found);
}

asio::awaitable<OpenResult> switch_channel_and_open(std::string app_id, bool draft) {
    auto manager = ovapps_manager();
    if (!manager) co_return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
    for (std::size_t attempts = 0;; ++attempts) {
        if (attempts >= kChannelSwitchAttempts)
            co_return std::unexpected(
                OvAppError::resource_exhausted("channel switch keeps being pre-empted by other switches"));
        std::move_only_function<SwitchStart()> begin = [manager, app_id, draft]() -> SwitchStart {
            // The gate is asked again on each pass, and the guard is given back before the wait,
            // so it is not held while the old worker ends.
            auto guard = check_opening_allowed(manager->gate, app_id);
            if (!guard) return std::unexpected(guard.error());
            auto started = begin_channel_switch(*manager, app_id, draft);
            release_runtime_guard(std::move(*guard));
            return started;
        };
        auto begun = co_await detail::on_blocking_pool(std::move(begin));
        // The outer layer is empty when the pool job was cancelled; the inner one carries the
        // job's own result.
        if (!begun) co_return std::unexpected(OvAppError::runtime("OvApp open was cancelled"));
        if (!*begun) co_return std::unexpected(begun->error());
        if (!**begun) {
            std::move_only_function<OpenResult()> open = [manager, app_id, draft] {
                return open_ovapp_locked(*manager, app_id, draft);
            };
            auto opened = co_await detail::on_blocking_pool(std::move(open));
            if (!opened) co_return std::unexpected(OvAppError::runtime("OvApp open was cancelled"));
            co_return std::move(*opened);
        }
        const auto record = **begun;
        auto waiting = await_switch(record);
        auto waited = co_await std::move(waiting);
        remove_channel_switch_record(*manager, app_id, record);
        // A failed wait does not stop the switch: it is logged and the loop goes on to its next
        // pass.
        if (!waited) {
            detail::log_event(Level::Warn, {app_id}, "Switching channel without the previous worker: {}",
                              to_string(waited.error()));
        }
    }
}

// A missing manager and a full stack both end in a success value; only a failed open_ovapp returns
// an error.
asio::awaitable<std::expected<void, OvAppError>> navigate_to_ovapp(std::string app_id, StartupOptions options) {
    auto manager = ovapps_manager();
    if (!manager) co_return std::expected<void, OvAppError>();
    remove_app_map_entry(*manager, app_id);
    std::size_t depth = kAppStackCapacity;
    {
        // The scope drops the stack mutex before the coroutine suspends on the open below.
        std::unique_lock lock(manager->app_stack.mutex);
        depth = manager->app_stack.app_ids.size();
    }
    if (depth >= kAppStackCapacity) {
        detail::log_event(Level::Warn, {app_id}, "OvApp navigation stack is full (capacity: {}). Cannot navigate to app: {}",
                          kAppStackCapacity, app_id);
        co_return std::expected<void, OvAppError>();
    }
    auto opening = open_ovapp(std::move(app_id), std::move(options));
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    co_return std::expected<void, OvAppError>();
}

void schedule_background_update_check(std::string_view app_id, bool draft) {
    background_update_check(app_id, draft ? ReleaseType::Draft : ReleaseType::Release);
}

}  // namespace orvane::ovapp
