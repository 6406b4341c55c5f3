#pragma once
// The process-wide cloud runtime: the cloud client's configuration fixed at
// product start-up, the clock its waits run on, and the state shared by every
// cloud operation (discovery cache, session and identity locks, the memo of
// rejected refreshed tokens, tenant markers, the functions manifest cache and
// the watch of the active tenant; see client/runtime_state.h).
//
// Threads: any thread. The slot is filled once and never emptied.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/client_error.h"

namespace ostrel::cloud {

enum class SignInMode : std::uint8_t { Interactive, Device };

class CloudLogSink;

struct CloudRuntimeConfig {
    // Older auth-store layouts are migrated from this id; none: not migrated.
    std::optional<std::string> legacy_orvane_id;
    std::chrono::nanoseconds sign_in_interval = std::chrono::seconds(5);
    double authorization_surface_scale = 0.7;
    bool persistent_retry = true;
    std::optional<SignInMode> sign_in_mode_override;
    std::string orvane_id;
    // The environment this build was made for: older stores migrate into it,
    // and the unscoped sign-in mode is read only for its server.
    bool build_production = true;
    std::optional<std::string> build_server_url;
    // Where the runtime's log records go (log_export.h); null: nowhere.
    std::shared_ptr<const CloudLogSink> log_sink{};
};

// Fired once by its owner (a script's abort controller); waits end early.
class AbortSignal {
public:
    bool fired() const { return fired_.load(); }
    // Fires the signal and runs every hook once, outside the lock.
    void fire();
    // Runs `hook` when the signal fires (at once when it has); gives an id
    // for remove_hook.
    std::uint64_t add_hook(std::function<void()> hook);
    void remove_hook(std::uint64_t id);

private:
    std::atomic<bool> fired_{false};
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks_;
};

// Every wait of the cloud client (discovery back-off, the memo's 30 s) runs on
// this clock so that tests can replace it.
class CloudClock {
public:
    virtual ~CloudClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Waits `delay`; false when `abort` fired before or during the wait.
    virtual asio::awaitable<bool> sleep(std::chrono::nanoseconds delay, std::shared_ptr<AbortSignal> abort) = 0;
};

// The steady clock, its waits on asio timers of the caller's executor.
std::shared_ptr<CloudClock> steady_cloud_clock();

enum class CloudIdentityState : std::uint8_t { NotInitialized, Unavailable, SignedOut, Switching };

struct CloudIdentityError {
    CloudIdentityState state = CloudIdentityState::NotInitialized;
    std::string detail;  // Unavailable only
};

// "Cloud is not initialized.", "Cloud identity is unavailable: {detail}",
// "No identity is signed in.", "Cloud identity is switching.".
std::string to_string(const CloudIdentityError& error);

// The pair cloud-function calls are addressed with.
struct FunctionsBinding {
    std::string orvane_id;  // the host's, as configured
    std::string target;     // trimmed
};

// "Quennet ovappId cannot be empty." for a blank target; "orvaneId is not
// configured for the current host app" without a non-empty orvaneId.
std::expected<FunctionsBinding, CloudClientError> make_functions_binding(const std::optional<std::string>& orvane_id,
                                                                         std::string_view target);

// Taken while a tenant is active: whether that tenant is still the active one.
class TenantScope {
public:
    virtual ~TenantScope() = default;
    virtual bool is_current() const = 0;
};

struct RuntimeState;

class CloudRuntime : public std::enable_shared_from_this<CloudRuntime> {
public:
    // `clock` null: steady_cloud_clock().
    explicit CloudRuntime(CloudRuntimeConfig config, std::shared_ptr<CloudClock> clock = nullptr);
    virtual ~CloudRuntime();
    CloudRuntime(const CloudRuntime&) = delete;
    CloudRuntime& operator=(const CloudRuntime&) = delete;

    const CloudRuntimeConfig& config() const { return config_; }
    CloudClock& clock() const { return *clock_; }
    // The shared mutable state; its members carry their own locks.
    RuntimeState& state() const { return *state_; }

    // The scope of the tenant active in the host's auth store, or why there
    // is none (Unavailable: the store could not be loaded; SignedOut: no
    // active tenant; Switching: a tenant switch is under way). Blocks on the
    // secure store: not for an async runtime's thread.
    virtual std::expected<std::shared_ptr<const TenantScope>, CloudIdentityError> active_tenant_scope(
        const FunctionsBinding& binding) const;

    // The host is stopping: the scripts' cloud operations (sign-ins, identity
    // checks and switches, calls) begun later are refused with "the host is
    // stopping", running ones end at their next wait with that error (a
    // blocking-pool job they wait for finishes there unawaited), and this
    // waits up to `grace` for them to settle. False when one did not; the
    // caller then ends the process rather than tear down under it. Call from
    // a thread that runs none of them, before the blocking pool stops.
    bool stop_work(std::chrono::milliseconds grace) const;

private:
    CloudRuntimeConfig config_;
    std::shared_ptr<CloudClock> clock_;
    std::unique_ptr<RuntimeState> state_;
};

// Installs `runtime` into the registered cloud client (cloud_client.h)
// unless one is installed; false when one was, or when no client is
// registered (`runtime` is then dropped).
bool install_cloud_runtime(std::shared_ptr<const CloudRuntime> runtime);
// The installed runtime, or null.
std::shared_ptr<const CloudRuntime> installed_cloud_runtime();
// stop_work of the installed runtime; true without one.
bool stop_installed_cloud_runtime(std::chrono::milliseconds grace);

}  // namespace ostrel::cloud
