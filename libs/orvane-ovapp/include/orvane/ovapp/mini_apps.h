#pragma once
// MiniApps: the mini-app runtime's state for the process, one part per group
// of layers, each declared in its layer's process_state.h (the README's
// "Owner object" says what each holds).
//
// The host builds one before anything that installs into it or reads it. Each
// one built registers itself and the library's free functions forward to the
// latest; reaching them with none built ends the process (a fault of the
// caller). A test that needs a fresh one builds its own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight; a
// guard taken from it (lock_layout_size_state, lock_aside_panel_state,
// lock_extension_registry, runner_device_change_gate) must be dropped before
// it goes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane::ovapp {

class OvAppRegistryProvider;

// What a MiniApps is handed; what is left empty is the process's own.
struct MiniAppsGiven {
    // The mini-app registry asked for an app's status and grants, called at
    // each ask (null: none). Empty: the one registered for the process.
    std::function<std::shared_ptr<OvAppRegistryProvider>()> registry;
    // The registry records' clocks: the instant behind the memo and the
    // refresh attempts, and the Unix seconds of fetched_at and the staleness
    // checks. Empty: the steady clock and the system clock.
    std::function<std::chrono::steady_clock::time_point()> monotonic_clock;
    std::function<std::int64_t()> unix_clock;
};

namespace detail {
class CommonPart;
class AppServicePart;
struct CoreState;
struct PageState;
struct UpdateState;
struct SessionState;
struct DeviceState;
struct BridgeState;
template <class State>
class StateRef;
// The latest owner's given registry, null when it was given none.
std::shared_ptr<OvAppRegistryProvider> given_registry();
}  // namespace detail

class MiniApps {
public:
    MiniApps();
    explicit MiniApps(MiniAppsGiven given);
    ~MiniApps();
    MiniApps(const MiniApps&) = delete;
    MiniApps& operator=(const MiniApps&) = delete;

    // Drops the running mini-apps (the manager and the published instances)
    // and waits up to `grace` for their script executors and workers to end:
    // on the way they reach this state and the owners built after it. The
    // host calls it once the window host, the shared runtime and the blocking
    // pool have stopped; the destructor calls it too. False when an executor
    // was still running after `grace`.
    bool end_running_apps(std::chrono::milliseconds grace);

private:
    template <class State>
    friend class detail::StateRef;
    friend std::shared_ptr<OvAppRegistryProvider> detail::given_registry();
    MiniAppsGiven given_;
    // Destroyed in reverse: the session part may still reach the core part.
    std::unique_ptr<detail::CommonPart> common_;
    std::unique_ptr<detail::AppServicePart> appservice_;
    std::unique_ptr<detail::CoreState> core_;
    std::unique_ptr<detail::PageState> page_;
    std::unique_ptr<detail::UpdateState> update_;
    std::unique_ptr<detail::SessionState> session_;
    std::unique_ptr<detail::DeviceState> device_;
    std::unique_ptr<detail::BridgeState> bridge_;
};

}  // namespace orvane::ovapp
