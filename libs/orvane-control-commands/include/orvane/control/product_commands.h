#pragma once
// The product command table: the command-line subcommands that extensions add
// (for example `apps`), which the command-line entry dispatches by name.
//
// Extensions do not call store_product_cli_command themselves: they register
// through the host's register_product_cli_command (orvane/host/product_cli.h),
// which checks the name first. The table is process-wide, filled during start-up
// before the command line runs, and never shrinks.
//
// Threads: every call may come from any thread; one lock guards the table and is
// held only for the search or the copy, never while a command runs.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::control {

// Names the command line keeps for itself, in this order; no product command may
// take one.
inline constexpr std::array<std::string_view, 9> kReservedCommandNames = {
    "browser", "doctor", "screenshot", "windows", "mouse", "key", "help", "--help", "-h"};

bool is_reserved_command_name(std::string_view name) noexcept;

class ControlClient;  // orvane/control/endpoint.h

// Runs a product command with the client of the running host and the arguments
// that follow its name, and gives the process exit code. It parses its own
// arguments (its help included) and prints its own output. It runs on the
// command-line thread.
using ProductCommandRun =
    std::function<std::int32_t(const ControlClient& client, std::span<const std::string> args)>;

struct ProductCliCommand {
    std::string name;   // lowercase ASCII words joined by "-"
    std::string about;  // one-line help
    ProductCommandRun run;
};

// Replaces the entry of the same name (keeping its place) or appends a new one.
// Does not check the name.
void store_product_cli_command(ProductCliCommand command);

// A copy of the entry named `name`, or none.
std::optional<ProductCliCommand> find_product_cli_command(std::string_view name);

// A copy of the table, in registration order.
std::vector<ProductCliCommand> product_cli_commands();

}  // namespace orvane::control
