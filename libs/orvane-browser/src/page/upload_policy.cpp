#include "orvane/browser/upload_policy.h"

#include <utility>

#include "../process_state.h"

namespace orvane::browser {
std::unique_ptr<UploadPolicy> install_upload_policy(std::unique_ptr<UploadPolicy> policy) {
    if (!policy) return nullptr;
    auto holder = std::make_unique<std::unique_ptr<UploadPolicy>>(std::move(policy));
    if (detail::StateRef()->upload_policy.set(holder).second) return nullptr;
    return std::move(*holder);
}

bool upload_policy_installed() {
    const detail::StateRef held;
    const auto* installed = held->upload_policy.get();
    return installed && *installed;
}

std::optional<std::string> upload_refusal(const std::filesystem::path& file) {
    const detail::StateRef held;
    const auto* installed = held->upload_policy.get();
    if (!installed || !*installed) return std::string(kUploadsNotAllowed);
    return (*installed)->refusal(file);
}

}  // namespace orvane::browser
