#include "host/ovapp_barrier.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/session/surface_state.h"

namespace ostrel::cloud {
namespace {

using orvane::ovapp::OvAppError;

// Waits are cut into slices so that the deadline is read often from the
// clock, whichever clock it is.
constexpr std::chrono::milliseconds kWaitSlice{50};

ApiError runtime_error(std::string message) {
    return ApiError::make("E_INTERNAL", orvane::ovapp::to_string(OvAppError::runtime(std::move(message))));
}

ApiError timed_out() { return runtime_error("Timed out shutting down OvApps; admission remains blocked"); }

std::shared_ptr<orvane::ovapp::OvApps> manager_or_error(ApiError& error) {
    auto manager = orvane::ovapp::ovapps_manager();
    if (!manager) error = runtime_error("OvApps manager not initialized");
    return manager;
}

class SteadyBarrierClock final : public BarrierClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

// Closes the app's surfaces in the primary window with "app_closed".
void close_app_surfaces(orvane::ovapp::OvApps& manager, const std::string& app_id) {
    auto state = orvane::ovapp::surface_state_for("primary", manager.platform);
    std::vector<std::string> ids;
    std::optional<std::string> current_before;
    {
        std::lock_guard lock(state->graph_mutex);
        for (const auto& node : state->graph.nodes)
            if (orvane::ovapp::is_ovapp_content(node.content) && node.content.text == app_id) ids.push_back(node.id);
        current_before = state->graph.current_main;
    }
    if (ids.empty()) return;
    for (const auto& id : ids) orvane::ovapp::close_app_main_surface(*state, id, "app_closed");
    std::optional<std::string> current_after;
    {
        std::lock_guard lock(state->graph_mutex);
        current_after = state->graph.current_main;
    }
    if (current_after != current_before) orvane::ovapp::set_main_changed(*state, false);
    orvane::ovapp::publish_app_surfaces(*state);
}

}  // namespace

BarrierClock& steady_barrier_clock() {
    static SteadyBarrierClock clock;
    return clock;
}

std::set<std::string> barrier_allowed_set(const std::optional<std::string>& home_app_id) {
    std::set<std::string> allowed{std::string(orvane::ovapp::kHostSurfaceOwner)};
    if (home_app_id) allowed.insert(*home_app_id);
    return allowed;
}

CloudResult<void> begin_barrier(const std::optional<std::string>& home_app_id) {
    ApiError error;
    auto manager = manager_or_error(error);
    if (!manager) return std::unexpected(error);
    if (auto begun = orvane::ovapp::begin_gate_shutdown(*manager->gate, barrier_allowed_set(home_app_id)); !begun)
        return std::unexpected(ApiError::make("E_INTERNAL", orvane::ovapp::to_string(begun.error())));
    return {};
}

CloudResult<void> end_barrier() {
    ApiError error;
    auto manager = manager_or_error(error);
    if (!manager) return std::unexpected(error);
    if (auto ended = orvane::ovapp::end_gate_shutdown(*manager->gate); !ended)
        return std::unexpected(ApiError::make("E_INTERNAL", orvane::ovapp::to_string(ended.error())));
    return {};
}

CloudResult<void> run_barrier_shutdown(BarrierClock& clock) {
    ApiError error;
    auto manager = manager_or_error(error);
    if (!manager) return std::unexpected(error);
    const auto deadline = clock.now() + kOvAppShutdownLimit;
    const auto slice = [&] {
        return std::min<std::chrono::steady_clock::duration>(kWaitSlice, std::max<std::chrono::steady_clock::duration>(
                                                                             deadline - clock.now(), {}));
    };
    auto& gate = *manager->gate;

    // Openings that began before the barrier finish first.
    for (;;) {
        const auto seen = gate.published_uses.version();
        if (gate.active_use_count() == 0) break;
        if (clock.now() >= deadline) return std::unexpected(timed_out());
        gate.published_uses.wait_changed(seen, slice());
    }

    std::set<std::string> allowed;
    {
        std::lock_guard lock(gate.mutex);
        if (!gate.shutdown_allow_list) return std::unexpected(runtime_error("OvApp shutdown barrier is not held"));
        allowed = *gate.shutdown_allow_list;
    }

    std::vector<std::shared_ptr<orvane::ovapp::OvApp>> doomed;
    for (std::size_t i = 0; i < manager->instances.shard_count(); ++i) {
        auto& shard = manager->instances.shard_at(i);
        std::shared_lock lock(shard.mutex);
        for (const auto& [app_id, app] : shard.entries)
            if (!allowed.contains(app_id)) doomed.push_back(app);
    }

    std::vector<orvane::ovapp::WorkerTerminationHandle> terminations;
    for (const auto& app : doomed) {
        if (clock.now() >= deadline) return std::unexpected(timed_out());
        close_app_surfaces(*manager, app->app_id());
        auto destroyed = orvane::ovapp::under_per_app_lock(
            manager->app_locks, app->app_id(), [&] { return orvane::ovapp::destroy_ovapp_instance(*manager, app); });
        if (!destroyed) return std::unexpected(ApiError::make("E_INTERNAL", orvane::ovapp::to_string(destroyed.error())));
        terminations.push_back(std::move(*destroyed));
    }

    for (const auto& termination : terminations) {
        if (!termination) return std::unexpected(runtime_error("Logic termination channel closed"));
        while (!termination->wait_for(slice())) {
            if (clock.now() >= deadline) return std::unexpected(timed_out());
        }
    }

    for (std::size_t i = 0; i < manager->instances.shard_count(); ++i) {
        auto& shard = manager->instances.shard_at(i);
        std::unique_lock lock(shard.mutex);
        std::erase_if(shard.entries, [&](const auto& entry) { return !allowed.contains(entry.first); });
    }

    std::lock_guard lock(gate.mutex);
    gate.shutdown_completed = true;
    return {};
}

}  // namespace ostrel::cloud
