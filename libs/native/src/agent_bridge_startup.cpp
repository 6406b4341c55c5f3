#include "agent_bridge_startup.h"

#include <memory>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/control_runtime/router.h"
#include "orvane/host/deferred_start.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/session.h"
#include "ostrel/agent/tools.h"

namespace ostrel::native {
namespace {

// The single id on the agent-granted list of this product.
constexpr const char* kAgentGrantedApp = "mervok";

}  // namespace

void install_agent_bridge() {
    ostrel::agent::set_agent_granted_apps({kAgentGrantedApp});
    ostrel::agent::install_deferred_task_queue(&orvane::host::submit_deferred_start_job);
    // Agent tools reach the control methods in-process. The app directory of
    // the signed-in identity is not part of this build, so the mini-app tools
    // answer that no id is the user's until it is.
    ostrel::agent::ToolServices tools;
    tools.router = &orvane::control_runtime::control_router;
    ostrel::agent::install_tool_services(std::move(tools));
}

void start_agent_program_scan() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto scan = ostrel::agent::startup_program_scan();
        asio::co_spawn(orvane::ovapp::shared_runtime(), std::move(scan), asio::detached);
    });
}

void end_agent_sessions() { ostrel::agent::kill_all_session_groups(); }

}  // namespace ostrel::native
