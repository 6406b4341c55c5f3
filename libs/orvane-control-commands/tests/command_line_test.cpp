#include "orvane/control/command_line.h"

#include "fake_host.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/control/endpoint.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control/product_commands.h"
#include "command_grammar.h"

namespace orvane::control {
namespace {

using Args = std::vector<std::string>;

using test_support::Outcome;

Outcome run(Args args) { return test_support::run_captured("/nonexistent/data", std::move(args)); }

// A product command that records what it was given.
struct Probe {
    static inline std::vector<Args> calls;
    static inline std::vector<std::string> pipe_names;
    static void install() {
        store_product_cli_command({"probe-cmd", "Probe the command line",
                                   [](const ControlClient& client, std::span<const std::string> args) {
                                       calls.emplace_back(args.begin(), args.end());
                                       pipe_names.push_back(client.pipe_name());
                                       return 42;
                                   }});
    }
};

TEST(CommandLine, GuiRunsWhenNothingNamesACommand) {
    Probe::install();
    const Args cases[] = {{}, {"ostrel"}, {"ostrel", "/tmp/some-file.txt"}, {"ostrel", "\xff\xfe"},
                          {"ostrel", "Doctor"}};
    for (const auto& args : cases) {
        const auto o = run(args);
        EXPECT_EQ(o.code, std::nullopt) << (args.size() > 1 ? args[1] : "(none)");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

TEST(CommandLine, ProductCommandGetsOnlyTheArgumentsAfterItsName) {
    Probe::install();
    const struct {
        Args args;
        Args expected;
    } cases[] = {
        {{"ostrel", "--cli", "probe-cmd", "list", "--json"}, {"list", "--json"}},
        {{"ostrel", "probe-cmd", "--help"}, {"--help"}},  // no --cli: still a command-line run
        {{"ostrel", "probe-cmd", "--cli", "x"}, {"x"}},   // --cli anywhere is removed
        {{"ostrel", "probe-cmd", "--cli", "--cli"}, {"--cli"}},  // only the first one
    };
    for (const auto& c : cases) {
        Probe::calls.clear();
        const auto o = run(c.args);
        EXPECT_EQ(o.code, 42);
        ASSERT_EQ(Probe::calls.size(), 1u);
        EXPECT_EQ(Probe::calls[0], c.expected);
    }
    // Without an endpoint file the client holds the first server's name.
    EXPECT_EQ(Probe::pipe_names.back(), control_pipe_name(control_dir("/nonexistent/data"), 0));
}

TEST(CommandLine, UnknownCommandsAndOptionsAreUsageErrors) {
    const Args cases[] = {
        {"ostrel", "--cli", "bogus"},
        {"ostrel", "help"},                   // reserved, but not a command
        {"ostrel", "--cli", "--version"},
        {"ostrel", "--cli", "--cli", "doctor"},  // a second --cli reaches the parser
    };
    for (const auto& args : cases) {
        const auto o = run(args);
        EXPECT_EQ(o.code, 2) << args.back();
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("Error: (usage): ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("Usage: ostrel"), std::string::npos) << o.err;
    }
    const auto o = run({"ostrel", "--cli", "bogus"});
    EXPECT_NE(o.err.find("The following argument was not expected: bogus"), std::string::npos) << o.err;
}

TEST(CommandLine, HelpGoesToStdoutWhenAskedAndToStderrWhenNothingFollows) {
    Probe::install();
    for (const Args& args : {Args{"ostrel", "--help"}, Args{"ostrel", "--cli", "-h"}}) {
        const auto o = run(args);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_NE(o.out.find("Drive this product from the command line"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("doctor"), std::string::npos);
        EXPECT_NE(o.out.find("Probe the command line"), std::string::npos) << "product commands are listed";
    }
    const auto o = run({"ostrel", "--cli"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Drive this product from the command line"), std::string::npos) << o.err;
}

TEST(CommandLine, BrowserRunsWhereverCliStandsAndOwnsItsSwitch) {
    // No host: the command gets as far as the socket.
    for (const Args& args : {Args{"ostrel", "browser", "--cli", "tabs"}, Args{"ostrel", "--cli", "browser", "tabs"}}) {
        const auto o = run(args);
        EXPECT_EQ(o.code, 10);
        EXPECT_EQ(o.err.rfind("Error: failed to reach the control socket at ", 0), 0u) << o.err;
    }
    const auto o = run({"ostrel", "--cli", "--allow-destructive", "browser", "close"});
    EXPECT_EQ(o.code, 2) << "not before browser";
    EXPECT_EQ(o.err.rfind("Error: (usage): ", 0), 0u) << o.err;
}

// Only the commands named on the line get their arguments declared; the
// others must still be listed, with their help, where a group's help is shown.
TEST(CommandLine, AGroupsHelpListsEveryCommandItHolds) {
    const auto o = run({"ostrel", "--cli", "browser", "--help"});
    EXPECT_EQ(o.code, 0) << o.err;
    for (const auto& command : browser_subcommands()) {
        EXPECT_NE(o.out.find("  " + command.name + " "), std::string::npos) << command.name << "\n" << o.out;
        EXPECT_NE(o.out.find(command.help), std::string::npos) << command.name;
    }
    const auto top = run({"ostrel", "--cli", "--help"});
    for (const char* group : {"doctor", "screenshot", "windows", "mouse", "key", "browser"})
        EXPECT_NE(top.out.find(std::string("  ") + group + " "), std::string::npos) << group << "\n" << top.out;
    const auto mouse = run({"ostrel", "--cli", "mouse"});
    EXPECT_EQ(mouse.code, 2);
    for (const char* command : {"move", "down", "up", "click", "drag", "scroll"})
        EXPECT_NE(mouse.err.find(std::string("  ") + command + " "), std::string::npos) << command << "\n" << mouse.err;
}

// What a launcher may run without the host: this library's commands only, not a
// product command or the whole tree's help, which list what the host registers.
TEST(CommandLine, OnlyTheLibrarysOwnCommandsAreBuiltIn) {
    Probe::install();
    const struct {
        Args args;
        bool builtin;
    } cases[] = {
        {{"ostrel", "--cli", "windows"}, true},
        {{"ostrel", "windows"}, true},
        {{"ostrel", "windows", "--cli", "--json"}, true},
        {{"ostrel", "browser", "--cli", "tabs"}, true},
        {{"ostrel", "--cli", "doctor"}, true},
        {{"ostrel", "--cli", "probe-cmd", "list"}, false},
        {{"ostrel", "probe-cmd"}, false},
        {{"ostrel", "--cli"}, false},
        {{"ostrel", "--cli", "--help"}, false},
        {{"ostrel", "-h"}, false},
        {{"ostrel", "--cli", "help"}, false},
        {{"ostrel", "--cli", "--allow-destructive", "browser", "close"}, false},
        {{"ostrel", "--cli", "Windows"}, false},
        {{"ostrel"}, false},
        {{}, false},
        {{"ostrel", "/tmp/some-file.txt"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(is_builtin_command_run(c.args), c.builtin) << shown;
    }
}

TEST(ProductCommandTable, ReplacingKeepsThePlace) {
    store_product_cli_command({"table-a", "first", [](const ControlClient&, auto) { return 1; }});
    store_product_cli_command({"table-b", "second", [](const ControlClient&, auto) { return 2; }});
    store_product_cli_command({"table-a", "replaced", [](const ControlClient&, auto) { return 3; }});
    const auto all = product_cli_commands();
    std::vector<std::string> names;
    for (const auto& c : all) {
        if (c.name.starts_with("table-")) names.push_back(c.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"table-a", "table-b"}));
    const auto a = find_product_cli_command("table-a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->about, "replaced");
    EXPECT_EQ(a->run(ControlClient("unused"), {}), 3);
    EXPECT_FALSE(find_product_cli_command("table-c"));
}

TEST(ProductCommandTable, ReservedNames) {
    for (auto name : kReservedCommandNames) EXPECT_TRUE(is_reserved_command_name(name)) << name;
    EXPECT_FALSE(is_reserved_command_name("apps"));
    EXPECT_FALSE(is_reserved_command_name("Help"));
}

TEST(FailureKinds, ExitCodes) {
    const std::pair<const char*, int> cases[] = {
        {"usage", 2},  {"not_found", 3},   {"ambiguous", 4}, {"timeout", 5},   {"permission", 6},
        {"unsupported", 7}, {"unavailable", 8}, {"stale", 9},  {"failed", 10}, {"Usage", 10},
        {"not_declared", 10}, {"", 10},
    };
    for (const auto& [kind, code] : cases) EXPECT_EQ(exit_code_for_kind(kind), code) << kind;
}

}  // namespace
}  // namespace orvane::control
