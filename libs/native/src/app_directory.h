#pragma once
// The app directory: the mini-app ids the Control app registered for the
// signed-in identity with `ov.ostrel.setApps`, kept with the identity scope
// they belong to. A registration whose identity is no longer current is
// dropped at the next read, so nothing registered for one identity is ever
// answered for another.
//
// Threads: any thread; one lock guards the directory and is never held across
// a cloud call.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/agent/tools.h"

namespace ostrel::cloud {
class CloudRuntime;
class TenantScope;
}

namespace ostrel::native {

// Each id trimmed; an empty one refuses the whole list ("appId cannot be
// empty"); later duplicates dropped, first occurrences kept in order.
std::expected<std::vector<std::string>, std::string> normalise_app_ids(const std::vector<std::string>& ids);

// What setApps does once its caller is known to be the Control app: checks
// the ids, the cloud runtime (null: "Cloud is not initialized."), the home
// app, the functions binding and the active identity, then replaces the
// directory while that identity is still current. Errors are the texts the
// script sees; on error the directory keeps its content.
std::expected<void, std::string> register_app_ids(const std::vector<std::string>& ids,
                                                  const ostrel::cloud::CloudRuntime* runtime,
                                                  const std::optional<std::string>& home_app_id,
                                                  const std::optional<std::string>& orvane_id);

// A copy of the registration: the identity scope and the ids.
struct AppDirectorySnapshot {
    std::shared_ptr<const ostrel::cloud::TenantScope> scope;
    std::vector<std::string> app_ids;
};

// The registration while its identity is current; else it is dropped and
// "(unavailable): App directory is not ready for the current identity. Wait
// for Home to finish loading, then retry.".
std::expected<AppDirectorySnapshot, std::string> take_app_directory_snapshot();
// Its ids only.
std::expected<std::vector<std::string>, std::string> app_directory_snapshot();

// The trimmed home id first (when there is one), then `ids` without it.
std::vector<std::string> order_home_first(std::vector<std::string> ids, const std::optional<std::string>& home_app_id);

// The ids the agent tools accept: the snapshot ordered home first, for the
// configured home app.
std::expected<std::vector<std::string>, ostrel::agent::ToolError> agent_tool_app_directory();

}  // namespace ostrel::native
