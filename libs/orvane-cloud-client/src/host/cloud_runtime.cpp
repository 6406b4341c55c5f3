#include "ostrel/cloud/cloud_runtime.h"

#include <utility>

#include <fmt/format.h>

#include "orvane/base/hook_slot.h"
#include "orvane/base/text.h"

namespace ostrel::cloud {
namespace {

// Leaked: background work may ask for the runtime during static destruction.
orvane::base::HookSlot<const CloudRuntime>& runtime_slot() {
    static auto* slot = new orvane::base::HookSlot<const CloudRuntime>;
    return *slot;
}

}  // namespace

std::string to_string(const CloudIdentityError& error) {
    switch (error.state) {
        case CloudIdentityState::NotInitialized: return "Cloud is not initialized.";
        case CloudIdentityState::Unavailable: return fmt::format("Cloud identity is unavailable: {}", error.detail);
        case CloudIdentityState::SignedOut: return "No identity is signed in.";
        case CloudIdentityState::Switching: return "Cloud identity is switching.";
    }
    return "Cloud is not initialized.";
}

std::expected<FunctionsBinding, std::string> make_functions_binding(const std::optional<std::string>& orvane_id,
                                                                    std::string_view target) {
    const std::string_view trimmed = orvane::base::trim_white_space(target);
    if (trimmed.empty()) return std::unexpected(std::string("Quennet ovappId cannot be empty."));
    if (!orvane_id || orvane::base::trim_white_space(*orvane_id).empty())
        return std::unexpected(std::string("orvaneId is not configured for the current host app"));
    return FunctionsBinding{*orvane_id, std::string(trimmed)};
}

CloudRuntime::CloudRuntime(CloudRuntimeConfig config) : config_(std::move(config)) {}

std::expected<std::shared_ptr<const TenantScope>, CloudIdentityError> CloudRuntime::active_tenant_scope(
    const FunctionsBinding&) const {
    // Nobody can sign in until the auth store and the sign-in flows join.
    return std::unexpected(CloudIdentityError{CloudIdentityState::SignedOut, {}});
}

bool install_cloud_runtime(std::shared_ptr<const CloudRuntime> runtime) {
    return runtime_slot().install_if_empty(std::move(runtime));
}

std::shared_ptr<const CloudRuntime> installed_cloud_runtime() { return runtime_slot().get(); }

}  // namespace ostrel::cloud
