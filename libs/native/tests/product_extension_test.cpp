/*
 * Checks what the product adds to the host: one extension in the process-wide registry, its
 * command-line commands and its control namespaces. Commands are looked up by name and run
 * directly, and their exit code and error output are compared. Control requests go through the
 * router, which reports the class of an error apart from its message. No host is running, so the
 * cases end in usage or connection errors.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/control/endpoint.h"
#include "orvane/control/product_commands.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/host/extension_registry.h"
#include "ostrel/native/product_init.h"
#include "product_extension.h"

namespace ostrel::native {
namespace {

// Counts by actual type, since the registry may hold extensions of other kinds.
std::size_t product_extensions_registered() {
    const auto all = orvane::host::snapshot_extensions();
    return std::ranges::count_if(all, [](const auto& e) { return dynamic_cast<ProductExtension*>(e.get()); });
}

// The second call must change nothing. The other tests build their own local extension and do not
// go through product_init.
TEST(ProductInit, RegistersTheExtensionOnce) {
    product_init();
    product_init();
    EXPECT_EQ(product_extensions_registered(), 1u);
}

TEST(ProductExtension, RegistersItsThreeCommands) {
    ProductExtension extension;
    orvane::host::CliCommandNames names;
    extension.register_cli_commands(names);
    EXPECT_EQ(names, (orvane::host::CliCommandNames{"apps", "function", "agent-mcp"}));

    // The order is checked apart from the names, in the list the commands are read back from.
    std::vector<std::string> order;
    for (const auto& c : orvane::control::product_cli_commands()) order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"apps", "function", "agent-mcp"}));

    const std::vector<std::string> args = {"list", "--json"};
    const auto function = orvane::control::find_product_cli_command("function");
    ASSERT_TRUE(function);
    ::testing::internal::CaptureStderr();
    // The missing app is reported with exit code 2 although no host answers to this client, so
    // arguments are checked before any connection is needed.
    EXPECT_EQ(function->run(orvane::control::ControlClient("unused"), args), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: (usage): --app is required and cannot be empty\n");
    // `apps` asks the running host, and here there is none.
    const auto apps = orvane::control::find_product_cli_command("apps");
    ASSERT_TRUE(apps);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(apps->run(orvane::control::ControlClient("ostrel-no-such-host"), args), 10);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the text may vary.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Error: failed to reach the control socket", 0), 0u);
    // Outside an agent session the relay command has nothing to connect to.
    const auto relay = orvane::control::find_product_cli_command("agent-mcp");
    ASSERT_TRUE(relay);
    // Removed so that a value inherited from the shell running the tests cannot change the
    // outcome.
    ASSERT_EQ(::unsetenv("OSTREL_AGENT_MCP"), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(relay->run(orvane::control::ControlClient("unused"), args), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "agent-mcp: OSTREL_AGENT_MCP / OSTREL_AGENT_MCP_TOKEN are not set; this command is started by the Ostrel "
              "Agent\n");
}

TEST(ProductExtension, RegistersItsControlNamespaces) {
    orvane::control_runtime::ControlServer control;
    ProductExtension extension;
    extension.register_control_namespaces();
    EXPECT_TRUE(orvane::control_runtime::is_extra_control_namespace("function"));
    EXPECT_TRUE(orvane::control_runtime::is_extra_control_namespace("ostrel"));
    auto response = orvane::control_runtime::control_router({"1", "function.list"});
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, "usage");
    // No "(usage): " in front, unlike the command's error output: here the class travels in the
    // code field.
    EXPECT_EQ(response.error->message, "--app is required and cannot be empty");
    // The ostrel methods: the app listing and nothing else.
    response = orvane::control_runtime::control_router({"2", "ostrel.list"});
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, "usage");
    EXPECT_EQ(response.error->message, "Unknown app command: ostrel.list");
}

}  // namespace
}  // namespace ostrel::native
