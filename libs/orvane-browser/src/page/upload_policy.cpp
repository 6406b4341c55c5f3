/*
 * Keeps at most one upload policy for the process and asks it about each file; with none
 * installed, uploads are refused.
 */
#include "orvane/browser/upload_policy.h"

#include <memory>
#include <mutex>
#include <utility>

#include "../process_state.h"

namespace orvane::browser {
std::unique_ptr<UploadPolicy> install_upload_policy(std::unique_ptr<UploadPolicy> policy) {
    if (!policy) return nullptr;
    const detail::StateRef held;
    auto& installed = held->installed;
    const auto lock = installed.lock();
    // The first policy stays; a later one goes back to its caller, so a non-null return means it
    // was not taken.
    if (installed.upload_policy) return policy;
    installed.upload_policy = std::move(policy);
    return nullptr;
}

bool upload_policy_installed() { return detail::StateRef()->installed.get(&detail::Installed::upload_policy) != nullptr; }

std::optional<std::string> upload_refusal(const std::filesystem::path& file) {
    const auto policy = detail::StateRef()->installed.get(&detail::Installed::upload_policy);
    if (!policy) return std::string(kUploadsNotAllowed);
    return policy->refusal(file);
}

}  // namespace orvane::browser
