#pragma once
// The manager's table of channel switches in progress: app id -> the record of
// a switch, which holds the outcome of the previous instance's logic-worker
// termination once that termination has finished.
//
// Threads: any thread. A record's outcome is guarded by its own mutex; the
// table's shard locks are held for single lookups, inserts and removals only.
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/instance_maps.h"

namespace orvane::ovapp {

class ChannelSwitch {
public:
    ChannelSwitch() = default;
    // A switch whose previous worker ends with `termination`.
    explicit ChannelSwitch(std::shared_ptr<appservice::WorkerTermination> termination)
        : termination_(std::move(termination)) {}

    // Whether the previous worker's termination has finished.
    bool finished() const {
        {
            std::lock_guard lock(mutex_);
            if (outcome_) return true;
        }
        return termination_ && termination_->outcome().has_value();
    }
    // The termination a waiter awaits; null for a switch recorded without one.
    const std::shared_ptr<appservice::WorkerTermination>& termination() const { return termination_; }
    // Requests currently waiting for this switch.
    std::size_t waiter_count() const { return waiters_.load(); }
    void add_waiter() { ++waiters_; }
    void remove_waiter() { --waiters_; }
    // Records the termination's outcome (the first one stays).
    void finish(std::expected<void, OvAppError> outcome) {
        std::lock_guard lock(mutex_);
        if (!outcome_) outcome_ = std::move(outcome);
    }
    std::optional<std::expected<void, OvAppError>> outcome() const {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::expected<void, OvAppError>> outcome_;
    std::shared_ptr<appservice::WorkerTermination> termination_;
    std::atomic<std::size_t> waiters_{0};
};

using ChannelSwitchTable = ShardedMap<std::shared_ptr<ChannelSwitch>>;

// A new reference to the app's record, or null.
std::shared_ptr<ChannelSwitch> find_channel_switch(const ChannelSwitchTable& table, std::string_view app_id);

// Removes the app's record when it is the one given and has finished (checked
// again under the shard's write lock); whether it did.
bool remove_finished_channel_switch(ChannelSwitchTable& table, std::string_view app_id,
                                    const std::shared_ptr<ChannelSwitch>& record);

}  // namespace orvane::ovapp
