#pragma once
// The update part of MiniApps (mini_apps.h): the state behind the update
// layer's free functions, each reached through an UpdateStateRef held for the
// call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/process_state.h"
#include "orvane/base/in_flight_keys.h"
#include "orvane/ovapp/update/package_download.h"

namespace orvane::ovapp::detail {

struct UpdateState {
    // update_check.cpp: shared with the update targets' guards, which may end
    // after their owner.
    std::shared_ptr<base::InFlightKeys> update_targets = std::make_shared<base::InFlightKeys>();
    std::atomic<bool> periodic_check_started{false};
    // package_download.cpp: the waits (milliseconds) after the first and after
    // a later failed download attempt.
    std::atomic<std::int64_t> first_download_retry_wait_ms{std::chrono::milliseconds(kFirstRetryWait).count()};
    std::atomic<std::int64_t> later_download_retry_wait_ms{std::chrono::milliseconds(kLaterRetryWait).count()};
};
using UpdateStateRef = StateRef<UpdateState>;

}  // namespace orvane::ovapp::detail
