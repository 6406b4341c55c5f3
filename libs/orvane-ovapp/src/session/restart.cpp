// Restart in place: the old instance of an app is retired with its logic
// worker and a new one opens at the entry page in the old session's place.
#include "orvane/ovapp/session/restart.h"

#include <utility>

#include <asio/use_awaitable.hpp>

#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/instance_ready.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/open_ovapp.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/log_line.h"
#include "session_internal.h"
#include "common/blocking_pool.h"
#include "common/async_sleep.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

// What retiring the old instance leaves for the rest of the restart.
struct Retired {
    OvAppKind kind = OvAppKind::Regular;
    std::expected<WorkerTerminationHandle, OvAppError> termination;
};

// Retires the instance that still carries the request's session. Blocking.
std::expected<Retired, OvAppError> retire_old_instance(OvApps& manager, const RestartRequest& request) {
    auto guard = check_opening_allowed(manager.gate, request.app_id);
    if (!guard) return std::unexpected(guard.error());
    return under_per_app_lock(manager.app_locks, request.app_id, [&]() -> std::expected<Retired, OvAppError> {
        std::shared_ptr<OvApp> instance;
        if (auto entry = manager_lookup_app(manager.instances, request.app_id)) {
            if (entry->instance() && entry->instance()->session_id() == request.session_id) instance = entry->instance();
        }
        if (!instance) return std::unexpected(OvAppError::runtime("Restart session is no longer current"));
        // The home mini-app always comes back from its home package; any
        // other keeps the kind of the instance still mapped.
        Retired retired;
        retired.kind = app_host_kind(request.app_id);
        std::lock_guard operation(instance->session_operation_lock());
        instance->mark_terminated();
        remove_app_map_entry(manager, request.app_id);
        retired.termination = shutdown_instance(*instance, true);
        return retired;
    });
}

// Makes the app's new instance. Blocking (a waiting update is applied here).
std::expected<std::shared_ptr<OvApp>, OvAppError> recreate_instance(OvApps& manager, const RestartRequest& request,
                                                                    OvAppKind kind) {
    auto guard = check_opening_allowed(manager.gate, request.app_id);
    if (!guard) return std::unexpected(guard.error());
    const auto channel = request.channel == 1 ? ChannelRequest::Draft : ChannelRequest::Release;
    return under_per_app_lock(manager.app_locks, request.app_id,
                              [&] { return ensure_ovapp_ready(manager, request.app_id, channel, kind); });
}

std::expected<void, OvAppError> open_restarted(const std::shared_ptr<OvApp>& app, const RestartRequest& request) {
    auto options = startup_options_from_path(request.entry_page);
    options.channel = request.channel;
    options.aside = request.aside;
    options = set_startup_surface_id(std::move(options), request.surface_id);
    return open_ovapp_session(app, std::move(options));
}

}  // namespace

std::expected<WorkerTerminationHandle, OvAppError> shutdown_instance(OvApp& app, bool keep_surface_windows) {
    return close_ovapp_session(app, keep_surface_windows);
}

asio::awaitable<std::expected<void, OvAppError>> await_worker_termination(WorkerTerminationHandle termination) {
    if (!termination) co_return std::unexpected(OvAppError::runtime("Worker termination completion channel closed"));
    auto waiting = termination->wait();
    auto outcome = co_await std::move(waiting);
    // The wait reports a completion that went away unanswered as a closed channel.
    if (!outcome && outcome.error() == OvAppError::channel_error("channel closed"))
        co_return std::unexpected(OvAppError::runtime("Worker termination completion channel closed"));
    co_return outcome;
}

asio::awaitable<void> run_restart_transition(RestartRequest request) {
    const detail::LogTags tags{request.app_id};
    const auto deadline = std::chrono::steady_clock::now() + kRestartCloseWait;
    for (;;) {
        auto running = lookup_ovapp(request.app_id);
        if (!running) break;
        if (running->session_id() != request.session_id) co_return;  // reopened meanwhile
        if (!session_in_use(running->session_state())) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            detail::log_event(Level::Warn, tags, "Restart transition: close wait timeout for session {}",
                              request.session_id);
            break;
        }
        running.reset();
        auto pause = async_sleep(kRestartClosePoll);
        co_await std::move(pause);
    }

    auto manager = ovapps_manager();
    if (!manager) co_return;

    auto retiring = detail::pooled<std::expected<Retired, OvAppError>>(
        [manager, request] { return retire_old_instance(*manager, request); });
    if (!co_await std::move(retiring.ran)) co_return;  // the process is ending
    auto& retired = *retiring.result;
    if (!*retired) {
        detail::log_event(Level::Error, tags, "Failed to recreate ovapp after restart: {}", to_string(retired->error()));
        co_return;
    }
    const auto kind = (*retired)->kind;

    auto& termination = (*retired)->termination;
    std::expected<void, OvAppError> terminated;
    if (termination) {
        auto waiting = await_worker_termination(std::move(*termination));
        terminated = co_await std::move(waiting);
    } else {
        terminated = std::unexpected(termination.error());
    }
    if (!terminated) {
        detail::log_event(Level::Warn, tags, "Restarting without the previous worker: {}",
                          to_string(terminated.error()));
    }

    auto recreating = detail::pooled<std::expected<std::shared_ptr<OvApp>, OvAppError>>(
        [manager, request, kind] { return recreate_instance(*manager, request, kind); });
    if (!co_await std::move(recreating.ran)) co_return;
    auto& recreated = *recreating.result;
    if (!*recreated) {
        detail::log_event(Level::Error, tags, "Failed to recreate ovapp after restart: {}",
                          to_string(recreated->error()));
        co_return;
    }
    manager.reset();

    auto opening = detail::pooled<std::expected<void, OvAppError>>(
        [app = std::move(**recreated), request] { return open_restarted(app, request); });
    const bool opened = co_await std::move(opening.ran);
    if (opened && !**opening.result) {
        detail::log_event(Level::Error, tags, "Failed to start ovapp after restart: {}",
                          to_string((*opening.result)->error()));
    }
}

void spawn_restart_transition(std::shared_ptr<OvApp> app, RestartRequest request) {
    app.reset();  // the task finds the instance by its app id and session
    detail::spawn_detached(shared_runtime(), run_restart_transition(std::move(request)));
}

}  // namespace orvane::ovapp
