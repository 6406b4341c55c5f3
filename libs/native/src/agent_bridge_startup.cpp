#include "agent_bridge_startup.h"

#include <memory>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/control_runtime/router.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/script_api.h"
#include "ostrel/agent/tools.h"

namespace ostrel::native {
namespace {

// The single id on the agent-granted list of this product.
constexpr const char* kAgentGrantedApp = "mervok";

class OstrelScriptApi final : public orvane::ovapp::appservice::ScriptExtension {
public:
    vesk::Result<void> initialise(const vesk::Context& context) override {
        auto ov = context.global().get("ov");
        if (!ov) return std::unexpected(std::move(ov.error()));
        if (!ov->is_object()) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "global 'ov' is not an object"));
        auto ostrel = ov->get("ostrel");
        if (!ostrel) return std::unexpected(std::move(ostrel.error()));
        if (!ostrel->is_object()) {
            *ostrel = context.new_object();
            if (auto set = ov->set("ostrel", *ostrel); !set) return set;
        }
        return ostrel::agent::install_agent_api(context, *ostrel);
    }
};

}  // namespace

void install_agent_bridge() {
    ostrel::agent::set_agent_granted_apps({kAgentGrantedApp});
    // Agent tools reach the control methods in-process. The app directory of
    // the signed-in identity is not part of this build, so the mini-app tools
    // answer that no id is the user's until it is.
    ostrel::agent::ToolServices tools;
    tools.router = &orvane::control_runtime::control_router;
    ostrel::agent::install_tool_services(std::move(tools));
    orvane::ovapp::appservice::register_extension(std::make_shared<OstrelScriptApi>());
}

void start_agent_program_scan() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto scan = ostrel::agent::startup_program_scan();
        asio::co_spawn(orvane::ovapp::shared_runtime(), std::move(scan), asio::detached);
    });
}

}  // namespace ostrel::native
