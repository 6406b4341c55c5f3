#include "product_extension.h"

#include "agent_bridge_startup.h"
#include "cloud_startup.h"

#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvane/control/failure_kinds.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/host/product_cli.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "ostrel/native/product_init.h"
#include "ostrel/tv/bridge/device.h"

namespace ostrel::native {
namespace {

constexpr std::string_view kLogTarget = "ostrel::native";

// A command whose subsystem is not part of this build.
orvane::control::ProductCommandRun unavailable(std::string reason) {
    return [reason = std::move(reason)](const orvane::control::ControlClient&, std::span<const std::string>) {
        fmt::print(stderr, "Error: (unavailable): {}\n", reason);
        std::fflush(stderr);
        return orvane::control::exit_code_for_kind("unavailable");
    };
}

orvane::control_runtime::HandlerResult declining_namespace(std::string_view,
                                                           std::optional<orvane::control::JsonValue>) {
    return std::nullopt;
}

class TvScriptExtension final : public orvane::ovapp::appservice::ScriptExtension {
public:
    vesk::Result<void> initialise(const vesk::Context& context) override {
        return ostrel::tv::bridge::register_tv_api(context);
    }
};

}  // namespace

void ProductExtension::start_extension() {
    install_agent_bridge();
    start_cloud_client();
    orvane::ovapp::appservice::register_extension(std::make_shared<TvScriptExtension>());
}

void ProductExtension::register_control_namespaces() {
    orvane::control_runtime::register_control_namespace("function", &declining_namespace);
    orvane::control_runtime::register_control_namespace("ostrel", &declining_namespace);
}

void ProductExtension::register_cli_commands(orvane::host::CliCommandNames& names) {
    using orvane::host::register_product_cli_command;
    register_product_cli_command(names, "apps", "List apps available to the current identity",
                                 unavailable("listing apps needs the cloud client, which this build does not include"));
    register_product_cli_command(
        names, "function", "Call Quennet functions through this product's logged-in session",
        unavailable("cloud functions need the cloud client, which this build does not include"));
    register_product_cli_command(names, "agent-mcp", "Relay MCP for a Ostrel Agent session (started by the agent engine)",
                                 unavailable("the agent relay is not part of this build"));
}

void ProductExtension::publish_command_locator() {
    start_agent_program_scan();  // background: nothing here waits for it
    auto state_dir = orvane::host::app_state_dir();
    if (!state_dir) {
        orvane::log::error(kLogTarget, fmt::format("control socket not published: {}", state_dir.error()));
        return;
    }
    if (auto published = orvane::control_runtime::publish_command_locator(*state_dir); !published)
        orvane::log::error(kLogTarget, fmt::format("control socket not published: {}", published.error()));
}

void product_init() {
    static std::once_flag once;
    std::call_once(once, [] { orvane::host::register_product_extension(std::make_shared<ProductExtension>()); });
}

}  // namespace ostrel::native
