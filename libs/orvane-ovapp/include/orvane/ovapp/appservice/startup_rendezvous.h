#pragma once
// StartupRendezvous: the meeting point of the manager's start-up and the
// executor thread. Both arrive; neither goes on until the other has arrived.
// The executor may instead give up (its pool could not be built): the waiting
// manager is then released with the reason, so it never waits forever.
//
// Threads: one executor thread and one manager thread; any order of arrival.
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp::appservice {

class StartupRendezvous {
public:
    // Executor side: arrives and waits for the manager. Called at most once,
    // and never after fail().
    void executor_arrive_and_wait();

    // Executor side: the executor will not arrive. Releases a waiting or later
    // manager with `reason`. Does nothing after the executor arrived or failed.
    void fail(std::string reason);

    // Manager side: arrives and waits for the executor. Succeeds once both have
    // arrived; fails with Runtime and the executor's reason when it gave up.
    std::expected<void, OvAppError> manager_arrive_and_wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool executor_arrived_ = false;
    bool manager_arrived_ = false;
    std::optional<std::string> failure_;
};

}  // namespace orvane::ovapp::appservice
