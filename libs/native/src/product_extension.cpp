#include "product_extension.h"

#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvane/control/failure_kinds.h"
#include "orvane/host/product_cli.h"
#include "ostrel/native/product_init.h"

namespace ostrel::native {
namespace {

// A command whose subsystem is not part of this build.
orvane::control::ProductCommandRun unavailable(std::string reason) {
    return [reason = std::move(reason)](std::span<const std::string>) {
        fmt::print(stderr, "Error: (unavailable): {}\n", reason);
        std::fflush(stderr);
        return orvane::control::exit_code_for_kind("unavailable");
    };
}

}  // namespace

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

void product_init() {
    static std::once_flag once;
    std::call_once(once, [] { orvane::host::register_product_extension(std::make_shared<ProductExtension>()); });
}

}  // namespace ostrel::native
