/*
 * Checks which product CLI command names can be registered and what a repeated name does. The
 * caller's CliCommandNames catches repeats within one round, while lookups go to a shared table
 * that outlives it, so a later round can replace an entry.
 */
#include "orvane/host/product_cli.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/control/endpoint.h"

namespace orvane::host {
namespace {

// The body ignores its client and arguments; its exit code tells which registration is in force.
control::ProductCommandRun returning(int code) {
    return [code](const control::ControlClient&, std::span<const std::string>) { return code; };
}

// Turns the thrown logic_error into its text. An exception of another type is not caught and fails
// the test.
std::string panic_of(CliCommandNames& names, std::string_view name) {
    try {
        register_product_cli_command(names, name, "help", returning(0));
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no panic)";
}

TEST(RegisterProductCliCommand, AcceptsLowercaseWordsJoinedByDashes) {
    CliCommandNames names;
    for (const char* name : {"apps", "agent-mcp", "x1-y2z"}) {
        register_product_cli_command(names, name, "help", returning(0));
        EXPECT_TRUE(control::find_product_cli_command(name)) << name;
    }
    EXPECT_EQ(names, (CliCommandNames{"apps", "agent-mcp", "x1-y2z"}));
}

TEST(RegisterProductCliCommand, BadNamesPanic) {
    CliCommandNames names;
    // The names cover upper case, underscores, stray or doubled dashes, an empty name, a leading
    // digit and spaces. Digits after a letter are fine, as "x1-y2z" shows above.
    for (const char* name : {"Apps", "my_cmd", "-apps", "apps-", "a--b", "", "1st", "app s", "--help", "-h"}) {
        EXPECT_EQ(panic_of(names, name),
                  fmt::format("invalid product CLI command name `{}`; use lowercase ASCII words separated by `-`",
                              name));
        EXPECT_FALSE(control::find_product_cli_command(name)) << name;
    }
    // These are well formed, so they get past the spelling check and fail with the other message.
    for (const char* name : {"help", "browser", "doctor", "key"}) {
        EXPECT_EQ(panic_of(names, name), fmt::format("product CLI command `{}` is reserved by Orvane", name));
    }
    // A refused name must not be left in the round's record.
    EXPECT_TRUE(names.empty());
}

TEST(RegisterProductCliCommand, TwiceInOneRoundPanicsButALaterRoundReplaces) {
    CliCommandNames first_round;
    register_product_cli_command(first_round, "repeat-me", "first", returning(1));
    EXPECT_EQ(panic_of(first_round, "repeat-me"), "product CLI command `repeat-me` was registered more than once");

    CliCommandNames second_round;
    register_product_cli_command(second_round, "repeat-me", "second", returning(2));
    const auto entry = control::find_product_cli_command("repeat-me");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->about, "second");
    // Exit code 2 shows that the body was replaced along with the help text.
    EXPECT_EQ(entry->run(control::ControlClient("unused"), {}), 2);
}

}  // namespace
}  // namespace orvane::host
