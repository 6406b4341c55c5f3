#pragma once
// Parsing the arguments of the product's own commands.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace CLI {
class App;
}

namespace ostrel::native {

// Parses `args` with `app`, which has a "help" subcommand. No arguments at
// all: the help on standard error, 2. A help request: the help on standard
// output, 0. Any other parse failure: the parser's message, 2. None: the
// command goes on.
std::optional<std::int32_t> parse_command_line(CLI::App& app, std::span<const std::string> args);

}  // namespace ostrel::native
