#pragma once
// Registration of the product's command-line subcommands (`apps`, `function`,
// `agent-mcp`, ...). Extensions call it from register_cli_commands; the
// command-line entry (orvane/control/command_line.h) dispatches from the table.
#include <string_view>

#include "orvane/control/product_commands.h"
#include "orvane/host/extension_registry.h"

namespace orvane::host {

// Checks `name`, records it in `names`, then stores the command in the product
// command table, replacing an entry of the same name from an earlier round in
// its place, or appending it.
//
// A bad name is a programming error of the product and panics (throws
// std::logic_error, which ends the process with exit code 101):
//  - every "-"-separated word must be non-empty, begin with a lowercase ASCII
//    letter and go on with lowercase ASCII letters or digits, else
//    "invalid product CLI command name `{name}`; use lowercase ASCII words separated by `-`";
//  - a reserved name (control::kReservedCommandNames):
//    "product CLI command `{name}` is reserved by Orvane";
//  - a name already in `names`:
//    "product CLI command `{name}` was registered more than once".
//
// Threads: any; the table has its own lock.
void register_product_cli_command(CliCommandNames& names, std::string_view name, std::string_view about,
                                  control::ProductCommandRun run);

}  // namespace orvane::host
