#pragma once
// The lanes beside the router: each worker's queue, for a bridge message to
// reach its app's worker without the router's thread, and the count of
// messages that still wait for the router. A message may skip the router only
// while that count is zero: whatever was sent before it is then on its
// worker's queue already, so no worker sees an instance's messages out of
// the order they were sent in.
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include <orvane/ovapp/appservice/service_message.h>

#include "worker_channel.h"

namespace orvane::ovapp::appservice {

struct WorkerLanes {
    std::mutex mutex;
    // Counted messages (ServiceMessage::queued_on) the router has not handed on.
    std::size_t waiting = 0;
    // Filled by the executor while it routes; emptied before its workers' queues close.
    std::unordered_map<WorkerId, WorkerQueueSender> queues;

    void counted() {
        std::lock_guard lock(mutex);
        ++waiting;
    }
    void handed_on() {
        std::lock_guard lock(mutex);
        if (waiting > 0) --waiting;
    }
};

}  // namespace orvane::ovapp::appservice
