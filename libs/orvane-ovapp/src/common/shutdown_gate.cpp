/*
 * Counts the uses of a runtime and refuses new ones while a shutdown is in progress.
 * check_opening_allowed adds a use and hands out a guard, and releasing the guard takes it off.
 * begin_gate_shutdown stores the allow list, whose presence is what marks a shutdown, and
 * wait_for_no_active_uses then watches the published copy of the count, which is updated under the
 * same mutex as the count.
 */
#include "orvane/ovapp/common/shutdown_gate.h"

namespace orvane::ovapp {

void RuntimeGuard::release() noexcept {
    if (!gate_) return;
    {
        std::lock_guard lock(gate_->mutex);
        if (gate_->active_uses > 0) --gate_->active_uses;
        gate_->published_uses.set(gate_->active_uses);
    }
    // Dropping the gate makes a second release return early, so one guard takes off one use at
    // most.
    gate_.reset();
}

std::expected<std::optional<RuntimeGuard>, OvAppError> check_opening_allowed(const std::shared_ptr<ShutdownGate>& gate,
                                                                             std::string_view app_id) {
    std::lock_guard lock(gate->mutex);
    if (!gate->shutdown_allow_list) {
        ++gate->active_uses;
        gate->published_uses.set(gate->active_uses);
        return std::optional<RuntimeGuard>(RuntimeGuard(gate));
    }
    // A listed app may open during a shutdown but gets an empty optional: it adds no use, so the
    // wait for zero does not cover it.
    if (gate->shutdown_allow_list->contains(std::string(app_id))) return std::optional<RuntimeGuard>();
    return std::unexpected(OvAppError::runtime("OvApp shutdown in progress; opening is blocked"));
}

void release_runtime_guard(std::optional<RuntimeGuard> guard) {
    if (guard) guard->release();
}

std::expected<void, OvAppError> begin_gate_shutdown(ShutdownGate& gate, std::set<std::string> allow_list) {
    std::lock_guard lock(gate.mutex);
    // Beginning again with an equal list succeeds and changes nothing.
    if (gate.shutdown_allow_list) {
        if (*gate.shutdown_allow_list != allow_list)
            return std::unexpected(OvAppError::runtime("A different OvApp shutdown is already in progress"));
        return {};
    }
    gate.shutdown_allow_list = std::move(allow_list);
    gate.shutdown_completed = false;
    return {};
}

bool wait_for_no_active_uses(ShutdownGate& gate, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The version is read before the count, so that a release between the two still differs
        // from `seen`.
        const auto seen = gate.published_uses.version();
        if (gate.active_use_count() == 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        gate.published_uses.wait_changed(seen, deadline - now);
    }
}

std::expected<void, OvAppError> end_gate_shutdown(ShutdownGate& gate) {
    std::lock_guard lock(gate.mutex);
    if (gate.shutdown_allow_list && !gate.shutdown_completed)
        return std::unexpected(OvAppError::runtime("OvApp shutdown has not completed"));
    gate.shutdown_allow_list.reset();
    return {};
}

}  // namespace orvane::ovapp
