#pragma once
// The process-wide cloud runtime: the cloud client's configuration fixed at
// product start-up, and the identity that cloud work runs under.
//
// Sign-in and the per-tenant auth store are not part of this build
// ([cloud-client-core]): no tenant is ever active, so every identity question
// answers "No identity is signed in.".
//
// Threads: any thread. The slot is filled once and never emptied.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::cloud {

enum class SignInMode : std::uint8_t { Interactive, Device };

struct CloudRuntimeConfig {
    // Older auth-store layouts are migrated from this id; none: not migrated.
    std::optional<std::string> legacy_orvane_id;
    std::chrono::nanoseconds sign_in_interval = std::chrono::seconds(5);
    double authorization_surface_scale = 0.7;
    bool persistent_retry = true;
    std::optional<SignInMode> sign_in_mode_override;
    std::string orvane_id;
};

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
std::expected<FunctionsBinding, std::string> make_functions_binding(const std::optional<std::string>& orvane_id,
                                                                    std::string_view target);

// Taken while a tenant is active: whether that tenant is still the active one.
class TenantScope {
public:
    virtual ~TenantScope() = default;
    virtual bool is_current() const = 0;
};

class CloudRuntime {
public:
    explicit CloudRuntime(CloudRuntimeConfig config);
    virtual ~CloudRuntime() = default;
    CloudRuntime(const CloudRuntime&) = delete;
    CloudRuntime& operator=(const CloudRuntime&) = delete;

    const CloudRuntimeConfig& config() const { return config_; }

    // The scope of the tenant active in `binding`'s auth store, or why there
    // is none (Unavailable: the store could not be loaded; SignedOut: no
    // active tenant). This build has no auth store: always SignedOut.
    virtual std::expected<std::shared_ptr<const TenantScope>, CloudIdentityError> active_tenant_scope(
        const FunctionsBinding& binding) const;

private:
    CloudRuntimeConfig config_;
};

// Installs `runtime` unless one is installed; false when one was (`runtime`
// is then dropped).
bool install_cloud_runtime(std::shared_ptr<const CloudRuntime> runtime);
// The installed runtime, or null.
std::shared_ptr<const CloudRuntime> installed_cloud_runtime();

}  // namespace ostrel::cloud
