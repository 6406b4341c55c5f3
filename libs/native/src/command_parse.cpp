/*
 * Runs a CLI11 parser over the arguments and turns its outcome into an exit code, or nullopt when
 * the command should go on.
 */
#include "command_parse.h"

#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>

namespace ostrel::native {

std::optional<std::int32_t> parse_command_line(CLI::App& app, std::span<const std::string> args) {
    if (args.empty()) {
        std::cerr << app.help();
        return 2;
    }
    // CLI11 reads this vector from its back, so {"list", "--json"} goes in as {"--json", "list"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return app.exit(error, std::cout, std::cerr) == 0 ? 0 : 2;
    }
    if (app.got_subcommand("help")) {
        std::cout << app.help();
        return 0;
    }
    return std::nullopt;
}

}  // namespace ostrel::native
