/*
 * Lets an executor and its manager wait for each other at startup, or gives the manager the reason
 * why the executor failed. Under one mutex, whichever of arrival and failure comes first shuts the
 * other out, so the two are not both set.
 */
#include <orvane/ovapp/appservice/startup_rendezvous.h>

namespace orvane::ovapp::appservice {

void StartupRendezvous::executor_arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (failure_ || executor_arrived_) return;
    executor_arrived_ = true;
    changed_.notify_all();
    // Ends at once if the manager came first.
    changed_.wait(lock, [&] { return manager_arrived_; });
}

void StartupRendezvous::fail(std::string reason) {
    std::lock_guard lock(mutex_);
    if (failure_ || executor_arrived_) return;
    failure_ = std::move(reason);
    changed_.notify_all();
}

std::expected<void, OvAppError> StartupRendezvous::manager_arrive_and_wait() {
    std::unique_lock lock(mutex_);
    manager_arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return executor_arrived_ || failure_.has_value(); });
    if (executor_arrived_) return {};
    return std::unexpected(OvAppError::runtime(*failure_));
}

}  // namespace orvane::ovapp::appservice
