#pragma once
// The device layer's part of MiniApps (mini_apps.h): the installed device
// host, the lock that runs device changes one at a time and the waits of a
// change. Reached only from device_profiles.cpp, through a DeviceStateRef.
#include <memory>
#include <mutex>

#include "common/signal_wait.h"
#include "core/process_state.h"
#include "orvane/base/set_once_members.h"
#include "orvane/ovapp/device/device_profiles.h"

namespace orvane::ovapp::detail {

// The window host's device host, replaced by the next; none: the desktop host,
// which has no profiles.
struct DeviceInstalled : base::SetOnceMembers<DeviceInstalled> {
    std::shared_ptr<DeviceHost> device_host;
};

struct DeviceState {
    DeviceInstalled installed;
    // Shared with the change that holds it: a change may outlast its owner.
    std::shared_ptr<QueuedLock> change_lock = std::make_shared<QueuedLock>();
    std::mutex waits_mutex;
    DeviceChangeWaits waits;
};
using DeviceStateRef = StateRef<DeviceState>;

}  // namespace orvane::ovapp::detail
