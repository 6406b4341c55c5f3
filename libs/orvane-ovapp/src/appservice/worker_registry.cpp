/*
 * Binds apps to dedicated workers, takes workers back, and publishes the outcome of a worker's
 * termination to those waiting for it. A start runs through ensure_app_worker: it passes the
 * device change gate, reuses the app's binding if there is one, and otherwise takes an id from the
 * free list, sends CreateContext and records the binding. The free list and the bindings have a
 * mutex each; where both are held, the bindings' is taken first, so code holding the free list's
 * must not go on to lock the bindings.
 */
#include <orvane/ovapp/appservice/worker_registry.h>

#include <algorithm>

#include <asio/use_awaitable.hpp>

#include <orvane/messaging/async_receive.h>
#include <orvane/messaging/channel.h>
#include <orvane/ovapp/appservice/limits.h>

#include "appservice/process_state.h"
#include "appservice/worker_lanes.h"
#include "common/log_line.h"

namespace orvane::ovapp::appservice {

using log::Level;

std::vector<WorkerId> AvailableWorkers::snapshot() {
    std::lock_guard lock(mutex);
    return {ids.begin(), ids.end()};
}

std::optional<WorkerBinding> WorkerBindings::lookup(const std::string& app_id) {
    std::lock_guard lock(mutex);
    auto it = map.find(app_id);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<WorkerId> WorkerBindings::worker_of(const std::string& app_id) {
    std::lock_guard lock(mutex);
    auto it = map.find(app_id);
    if (it == map.end()) return std::nullopt;
    return it->second.worker;
}

bool WorkerBindings::remove(const std::string& app_id) {
    std::lock_guard lock(mutex);
    return map.erase(app_id) != 0;
}

WorkerRegistry WorkerRegistry::create() {
    WorkerRegistry registry{std::make_shared<AvailableWorkers>(), std::make_shared<WorkerBindings>()};
    registry.worker_bindings->map.reserve(kWorkerCount);
    registry.worker_bindings->lanes = std::make_shared<WorkerLanes>();
    return registry;
}

namespace {

OvAppError send_refusal(const messaging::SendFailure<ServiceMessage>& refused) {
    return OvAppError::channel_error(std::string(messaging::to_string(refused.error)));
}

}  // namespace

// The flag is read only once the gate stands on the mutex that begin_runner_device_change and
// clear_runner_device_change lock. On success the gate goes to the caller, who keeps it for the
// length of the start.
std::expected<DeviceChangeGate, OvAppError> runner_device_change_gate() {
    const ovapp::detail::AppServiceStateRef state;
    DeviceChangeGate gate(state->device_change_mutex);
    if (state->device_change_in_progress)
        return std::unexpected(OvAppError::runtime("Runner device change is in progress"));
    return gate;
}

// A flag, not a count: one clear ends the change, however many begins came before it.
void begin_runner_device_change() {
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->device_change_mutex);
    state->device_change_in_progress = true;
}

void clear_runner_device_change() {
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->device_change_mutex);
    state->device_change_in_progress = false;
}

bool runner_device_change_in_progress() {
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->device_change_mutex);
    return state->device_change_in_progress;
}

// The caller must hold the bindings' mutex, since the map is read and rewritten here. True means
// the app has its worker and nothing is left to do, false that it has no binding yet, and an error
// that the session is terminated or the message was refused.
std::expected<bool, OvAppError> reuse_app_worker(const InstanceRef& instance,
                                                 std::unordered_map<std::string, WorkerBinding>& bindings) {
    const std::string& app_id = instance->app_id();
    if (instance->session_terminated())
        return std::unexpected(OvAppError::runtime("Cannot start a terminated OvApp session"));
    auto found = bindings.find(app_id);
    if (found == bindings.end()) return false;
    if (!found->second.suspension && !found->second.termination) {
        ovapp::detail::log_service_event(Level::Info, {app_id}, "Reusing existing worker for app {}", app_id);
        return true;
    }
    // Counted before the send, so that the start is already on the count when the message is
    // handled; a refused send takes it back.
    instance->raise_worker_starts();
    if (auto sent = instance->send_to_logic(ServiceMessage(CreateContext{instance})); !sent) {
        instance->lower_worker_starts();
        return std::unexpected(send_refusal(sent.error()));
    }
    // Rewritten only after the send went through: a refusal leaves the old suspension or
    // termination in place for a later attempt. The worker id stays the same.
    found->second = WorkerBinding{found->second.worker, nullptr, nullptr, 0};
    ovapp::detail::log_service_event(Level::Info, {app_id}, "Reactivating worker for app {}", app_id);
    return true;
}

std::expected<void, OvAppError> ensure_app_worker(const WorkerRegistry& registry, const InstanceRef& instance) {
    const std::string& app_id = instance->app_id();
    if (!instance->logic_enabled()) {
        ovapp::detail::log_service_message(Level::Info, {app_id}, "Logic disabled in ovapp.json; skipping worker startup");
        return {};
    }
    // Stays in scope until the return, across both looks at the bindings and the send.
    auto gate = runner_device_change_gate();
    if (!gate) return std::unexpected(gate.error());

    auto& bindings = *registry.worker_bindings;
    auto& free = *registry.available_workers;
    {
        std::lock_guard lock(bindings.mutex);
        auto reused = reuse_app_worker(instance, bindings.map);
        if (!reused) return std::unexpected(reused.error());
        if (*reused) return {};
    }

    WorkerId taken = 0;
    {
        std::lock_guard lock(free.mutex);
        if (free.ids.empty())
            return std::unexpected(OvAppError::resource_exhausted("No available workers for new mini-app"));
        taken = free.ids.front();
        free.ids.pop_front();
    }
    // Puts the id back at the front, where it was taken from, while release_worker appends at the
    // back. It is called with the bindings' mutex held.
    auto give_back = [&] {
        std::lock_guard lock(free.mutex);
        free.ids.push_front(taken);
    };

    std::lock_guard lock(bindings.mutex);
    // Neither lock was held between the two blocks above, so another start of the same app may
    // have bound it meanwhile. With 3 and 4 free and two such starts, the second may arrive here
    // with 4, find the binding to 3 and put 4 back.
    auto reused = reuse_app_worker(instance, bindings.map);
    if (!reused || *reused) {
        give_back();
        if (!reused) return std::unexpected(reused.error());
        return {};
    }
    instance->raise_worker_starts();
    if (auto sent = instance->send_to_logic(ServiceMessage(CreateContext{instance})); !sent) {
        instance->lower_worker_starts();
        give_back();
        return std::unexpected(send_refusal(sent.error()));
    }
    bindings.map.insert_or_assign(app_id, WorkerBinding{taken, nullptr, nullptr, 0});
    ovapp::detail::log_service_event(Level::Info, {app_id}, "Assigned dedicated worker {} to app {}", taken, app_id);
    return {};
}

std::shared_ptr<WorkerTermination> WorkerTermination::completed() {
    auto done = std::make_shared<WorkerTermination>();
    done->publish({});
    return done;
}

std::optional<WorkerTermination::Outcome> WorkerTermination::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

void WorkerTermination::publish(Outcome outcome) {
    std::vector<messaging::OneshotSender<Outcome>> waiters;
    {
        std::lock_guard lock(mutex_);
        // The first outcome stands and later ones are dropped. As outcome_ is not written again,
        // the sends below can read it without the lock.
        if (outcome_) return;
        outcome_ = std::move(outcome);
        waiters.swap(waiters_);
    }
    published_.notify_all();
    for (auto& waiter : waiters) (void)waiter.send(*outcome_);
}

std::optional<WorkerTermination::Outcome> WorkerTermination::wait_for(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(mutex_);
    // The predicate covers an outcome published before the call as well as spurious wakeups. When
    // the limit passes first, the result is empty.
    published_.wait_for(lock, limit, [&] { return outcome_.has_value(); });
    return outcome_;
}

asio::awaitable<WorkerTermination::Outcome> WorkerTermination::wait() const {
    messaging::OneshotReceiver<Outcome> receiver;
    {
        std::lock_guard lock(mutex_);
        // The check and the registration share one lock; otherwise a publish between them would
        // miss this waiter, which would then wait for a send that never comes.
        if (outcome_) co_return *outcome_;
        auto [sender, waiting] = messaging::oneshot<Outcome>();
        waiters_.push_back(std::move(sender));
        receiver = std::move(waiting);
    }
    auto published = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!published) co_return std::unexpected(OvAppError::channel_error("channel closed"));
    co_return std::move(*published);
}

// The id must not be in the list already: it is appended without a look, and an id listed twice
// could go to two apps.
void release_worker(AvailableWorkers& available, WorkerId worker) {
    std::lock_guard lock(available.mutex);
    available.ids.push_back(worker);
}

// Returns how many workers of the pool are outside quarantine: 3 for a pool of 4 with one
// quarantined. Naming a worker twice counts it once. The free list is left alone.
std::size_t quarantine_worker(AvailableWorkers& available, WorkerId worker) {
    std::lock_guard lock(available.mutex);
    if (std::ranges::find(available.quarantined, worker) == available.quarantined.end())
        available.quarantined.push_back(worker);
    return available.pool_size > available.quarantined.size() ? available.pool_size - available.quarantined.size() : 0;
}

void release_quarantined_worker(AvailableWorkers& available, WorkerId worker) {
    std::lock_guard lock(available.mutex);
    std::erase(available.quarantined, worker);
    available.ids.push_back(worker);
}

}  // namespace orvane::ovapp::appservice
