#pragma once
// The opening gate: one per mini-app manager, referenced by every instance.
// While no shutdown runs, every open takes a RuntimeGuard, which the gate
// counts; a shutdown sets an allow list (the app ids that may still open),
// waits until no guard is live, closes the apps and marks itself completed.
//
//   auto guard = check_opening_allowed(gate, app_id);   // before any open
//   if (!guard) return guard.error();
//   ... the open ...                                     // the guard ends with it
//
// Threads: any thread. The gate's lock is held only for the few reads and
// writes below; the published count is updated under it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/watched.h"

namespace orvane::ovapp {

// The owner key of host surfaces: the host's own shutdown allows only it.
inline constexpr std::string_view kHostSurfaceOwner = "app.orvane.host-surface-owner";

struct ShutdownGate {
    std::mutex mutex;
    // Absent while no shutdown runs; else the app ids that may still open.
    std::optional<std::set<std::string>> shutdown_allow_list;
    std::uint64_t active_uses = 0;  // live RuntimeGuards
    bool shutdown_completed = false;
    // A copy of active_uses for watchers; changed under `mutex` right after it.
    Watched<std::uint64_t> published_uses;

    std::uint64_t active_use_count() {
        std::lock_guard lock(mutex);
        return active_uses;
    }
};

// One counted use of the gate. Releasing it (or dropping it) lowers the count
// by one and publishes the new value; a moved-from guard releases nothing.
class RuntimeGuard {
public:
    explicit RuntimeGuard(std::shared_ptr<ShutdownGate> gate) : gate_(std::move(gate)) {}
    RuntimeGuard(RuntimeGuard&& other) noexcept : gate_(std::move(other.gate_)) {}
    RuntimeGuard& operator=(RuntimeGuard&& other) noexcept {
        if (this != &other) {
            release();
            gate_ = std::move(other.gate_);
        }
        return *this;
    }
    RuntimeGuard(const RuntimeGuard&) = delete;
    RuntimeGuard& operator=(const RuntimeGuard&) = delete;
    ~RuntimeGuard() { release(); }

    void release() noexcept;

private:
    std::shared_ptr<ShutdownGate> gate_;
};

// With no shutdown running: counts a new use and gives its guard. While a
// shutdown runs: success without a guard for an app id in the allow list,
// else Runtime "OvApp shutdown in progress; opening is blocked".
std::expected<std::optional<RuntimeGuard>, OvAppError> check_opening_allowed(const std::shared_ptr<ShutdownGate>& gate,
                                                                             std::string_view app_id);

// Releases the guard, if any.
void release_runtime_guard(std::optional<RuntimeGuard> guard);

// Begins a shutdown that lets only `allow_list` open. Beginning again with the
// same list succeeds and changes nothing (a completed shutdown stays
// completed); with another list fails with Runtime "A different OvApp
// shutdown is already in progress" until the shutdown is ended.
std::expected<void, OvAppError> begin_gate_shutdown(ShutdownGate& gate, std::set<std::string> allow_list);

// Waits until no guard is live, at most `limit`; false on time-out.
bool wait_for_no_active_uses(ShutdownGate& gate, std::chrono::steady_clock::duration limit);

// Ends the begun shutdown: Runtime "OvApp shutdown has not completed" while one
// is begun and not completed; otherwise clears the allow list.
std::expected<void, OvAppError> end_gate_shutdown(ShutdownGate& gate);

}  // namespace orvane::ovapp
