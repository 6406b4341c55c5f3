#include "app_directory.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "ostrel/cloud/cloud_runtime.h"

namespace ostrel::native {
namespace {

using ostrel::cloud::CloudIdentityError;
using ostrel::cloud::CloudIdentityState;

struct Registration {
    std::shared_ptr<const ostrel::cloud::TenantScope> scope;
    std::vector<std::string> app_ids;
};

struct AppDirectory {
    std::mutex mutex;
    std::optional<Registration> registration;
};

// Leaked: tool calls may read it while the process ends.
AppDirectory& app_directory() {
    static auto* directory = new AppDirectory;
    return *directory;
}

std::string identity_unavailable(std::string detail) {
    return ostrel::cloud::to_string(CloudIdentityError{CloudIdentityState::Unavailable, std::move(detail)});
}

}  // namespace

std::expected<std::vector<std::string>, std::string> normalise_app_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const auto& id : ids) {
        const std::string_view trimmed = orvane::base::trim_white_space(id);
        if (trimmed.empty()) return std::unexpected(std::string("appId cannot be empty"));
        if (std::ranges::find(kept, trimmed) == kept.end()) kept.emplace_back(trimmed);
    }
    return kept;
}

std::expected<void, std::string> register_app_ids(const std::vector<std::string>& ids,
                                                  const ostrel::cloud::CloudRuntime* runtime,
                                                  const std::optional<std::string>& home_app_id,
                                                  const std::optional<std::string>& orvane_id) {
    auto normalised = normalise_app_ids(ids);
    if (!normalised) return std::unexpected(std::move(normalised.error()));
    if (!runtime) return std::unexpected(ostrel::cloud::to_string(CloudIdentityError{}));
    if (!home_app_id) return std::unexpected(identity_unavailable("Home app is not configured."));
    auto binding = ostrel::cloud::make_functions_binding(orvane_id, *home_app_id);
    if (!binding) return std::unexpected(identity_unavailable(ostrel::cloud::to_string(binding.error())));
    auto scope = runtime->active_tenant_scope(*binding);
    if (!scope) return std::unexpected(ostrel::cloud::to_string(scope.error()));
    if (!*scope || !(*scope)->is_current())
        return std::unexpected(ostrel::cloud::to_string(CloudIdentityError{CloudIdentityState::Switching, {}}));

    auto& directory = app_directory();
    std::lock_guard lock(directory.mutex);
    // Tested again under the lock: an identity change since the first test
    // must not leave these ids registered for the next identity.
    if (!(*scope)->is_current())
        return std::unexpected(std::string(
            "(unavailable): Identity changed while registering apps; retry for the current identity."));
    directory.registration = Registration{std::move(*scope), std::move(*normalised)};
    return {};
}

std::expected<AppDirectorySnapshot, std::string> take_app_directory_snapshot() {
    auto& directory = app_directory();
    std::lock_guard lock(directory.mutex);
    if (directory.registration && directory.registration->scope->is_current())
        return AppDirectorySnapshot{directory.registration->scope, directory.registration->app_ids};
    directory.registration.reset();
    return std::unexpected(std::string("(unavailable): App directory is not ready for the current identity. Wait for "
                                       "Home to finish loading, then retry."));
}

std::expected<std::vector<std::string>, std::string> app_directory_snapshot() {
    auto snapshot = take_app_directory_snapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    return std::move(snapshot->app_ids);
}

std::vector<std::string> order_home_first(std::vector<std::string> ids, const std::optional<std::string>& home_app_id) {
    const std::string_view home = home_app_id ? orvane::base::trim_white_space(*home_app_id) : std::string_view();
    if (home.empty()) return ids;
    std::vector<std::string> ordered{std::string(home)};
    for (auto& id : ids)
        if (id != home) ordered.push_back(std::move(id));
    return ordered;
}

std::expected<std::vector<std::string>, ostrel::agent::ToolError> agent_tool_app_directory() {
    auto ids = app_directory_snapshot();
    // The snapshot's one failure: no registration for the current identity.
    if (!ids) return std::unexpected(ostrel::agent::ToolError{ostrel::agent::ToolError::Kind::DirectoryNotReady, std::move(ids.error())});
    return order_home_first(std::move(*ids), orvane::app_context::home_app_id());
}

}  // namespace ostrel::native
