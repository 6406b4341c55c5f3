#pragma once
// The mini-app shutdown barrier around an identity switch, over the mini-app
// manager's opening gate: begin raises it (only the host's surface owner and
// the home mini-app may still open), shutdown closes every other running
// mini-app and waits for its logic to stop (5 seconds for everything), end
// lowers it again once a shutdown completed.
//
// Failures are E_INTERNAL with the runtime error's display text ("Runtime
// error: ..."), or the failing instance shutdown's own text.
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "ostrel/cloud/api_error.h"

namespace ostrel::cloud {

inline constexpr std::chrono::seconds kOvAppShutdownLimit{5};

// The clock the shutdown's deadline is read from; tests move it on their own.
class BarrierClock {
public:
    virtual ~BarrierClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
};
BarrierClock& steady_barrier_clock();

// The host surface owner and, when there is one, the home mini-app.
std::set<std::string> barrier_allowed_set(const std::optional<std::string>& home_app_id);

CloudResult<void> begin_barrier(const std::optional<std::string>& home_app_id);
// Blocks for the whole shutdown: run it on the blocking pool.
CloudResult<void> run_barrier_shutdown(BarrierClock& clock);
CloudResult<void> end_barrier();

}  // namespace ostrel::cloud
