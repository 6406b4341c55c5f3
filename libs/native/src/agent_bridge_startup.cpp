#include "agent_bridge_startup.h"

#include "app_directory.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/browser/upload_policy.h"
#include "orvane/control_runtime/router.h"
#include "orvane/host/deferred_start.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/session.h"
#include "ostrel/agent/tools.h"

namespace ostrel::native {
namespace {

// The single id on the agent-granted list of this product.
constexpr const char* kAgentGrantedApp = "mervok";
constexpr std::string_view kBridgeLogTarget = "ostrel::native";

// A browser file upload is allowed for a file of the user's home folder only,
// by the same rule the agent tools apply before they ask for one.
class HomeFolderUploadPolicy final : public orvane::browser::UploadPolicy {
public:
    std::optional<std::string> refusal(const std::filesystem::path& file) const override {
        return ostrel::agent::home_upload_problem(file.string());
    }
};

// Where the mini-app manager presents the calling app. The presentation keeps
// no separate "shown" mark, so its place decides: shown when it is the main
// window's app or a listed aside.
std::optional<ostrel::agent::CallerSurface> caller_surface(std::string_view app_id) {
    const auto status = orvane::ovapp::ovapp_surface_status(app_id);
    if (!status) return std::nullopt;
    ostrel::agent::CallerSurface surface;
    surface.own_surface = status->placement == 1;
    surface.place = status->status;
    surface.shown = status->status == 0 || status->status == 2 || status->status == 3;
    return surface;
}

}  // namespace

void install_agent_bridge() {
    ostrel::agent::set_agent_granted_apps({kAgentGrantedApp});
    install_product_upload_policy();
    ostrel::agent::install_deferred_task_queue(&orvane::host::submit_deferred_start_job);
    // Agent tools reach the control methods in-process, and accept as a
    // mini-app only what the Control app registered for the current identity.
    ostrel::agent::ToolServices tools;
    tools.router = &orvane::control_runtime::control_router;
    tools.app_directory = &agent_tool_app_directory;
    tools.surface_status = &caller_surface;
    ostrel::agent::install_tool_services(std::move(tools));
}

void install_product_upload_policy() {
    if (orvane::browser::install_upload_policy(std::make_unique<HomeFolderUploadPolicy>()))
        orvane::log::warn(kBridgeLogTarget, "an upload policy was already installed; Ostrel's was not");
}

void start_agent_program_scan() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One of the host's deferred start jobs: queued until the host starts
        // them, or started at once when it already has.
        orvane::host::submit_deferred_start_job([] {
            asio::co_spawn(orvane::ovapp::shared_runtime(), ostrel::agent::startup_program_scan(), asio::detached);
        });
    });
}

void end_agent_sessions() { ostrel::agent::kill_all_session_groups(); }

}  // namespace ostrel::native
