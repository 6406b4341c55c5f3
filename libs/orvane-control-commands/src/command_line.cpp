// The only translation unit that includes CLI11: it is a heavy header.
#include "orvane/control/command_line.h"

#include <cstdio>
#include <iostream>
#include <span>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control/product_commands.h"

namespace orvane::control {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCliFlag = "--cli";
constexpr std::string_view kFallbackProgramName = "orvane-control-commands";

// The built-in commands, in the order the help lists them. Their command
// trees and runners are not part of this build yet.
struct BuiltInCommand {
    const char* name;
    const char* help;
};
constexpr BuiltInCommand kBuiltInCommands[] = {
    {"doctor", "Report host-window automation capabilities"},
    {"screenshot", "Capture a PNG screenshot of the host app's window"},
    {"windows", "List the host app's top-level windows"},
    {"mouse", "Send mouse input to the host app window"},
    {"key", "Send keyboard input to the host app window's focused control"},
    {"browser", "Drive the in-app browser: tabs, navigation, page content"},
};

std::vector<std::string> process_arguments() {
    const std::string raw = orvane::base::read_file_bytes("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        if (end == std::string::npos) {
            args.push_back(raw.substr(start));
            break;
        }
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool is_command_line_run(std::vector<std::string>& args) {
    for (auto it = args.begin() + (args.empty() ? 0 : 1); it != args.end(); ++it) {
        if (*it == kCliFlag) {
            args.erase(it);
            return true;
        }
    }
    if (args.size() < 2 || !base::is_valid_utf8(args[1])) return false;
    return is_reserved_command_name(args[1]) || find_product_cli_command(args[1]).has_value();
}

std::string program_name(const std::vector<std::string>& args) {
    if (!args.empty()) {
        auto name = fs::path(args[0]).filename().string();
        if (!name.empty()) return name;
    }
    return std::string(kFallbackProgramName);
}

// A subcommand is required, but the parser is only told so for the texts it
// prints: required, it would report a missing subcommand before an unknown one.
void mark_subcommand_required(CLI::App& app) { app.require_subcommand(1); }

std::int32_t usage_error(CLI::App& app, std::string_view message) {
    mark_subcommand_required(app);
    std::cerr << "Error: (usage): " << message << '\n'
              << CLI::Formatter().make_usage(&app, app.get_name())
              << "Run with --help for more information.\n";
    std::cerr.flush();
    return exit_code_for_kind("usage");
}

std::int32_t unavailable(std::string_view name) {
    std::cerr << fmt::format("Error: (unavailable): the `{}` command is not available in this build\n", name);
    std::cerr.flush();
    return exit_code_for_kind("unavailable");
}

std::int32_t parse_and_dispatch(const std::vector<std::string>& args) {
    CLI::App app("Drive this product from the command line", program_name(args));
    for (const auto& command : kBuiltInCommands) {
        app.add_subcommand(command.name, command.help)->allow_extras();
    }
    const auto products = product_cli_commands();
    for (const auto& command : products) {
        // Declares nothing: the command parses its own arguments.
        app.add_subcommand(command.name, command.about)->allow_extras()->prefix_command();
    }

    // Nothing at all after the program: the help, as a refusal.
    if (args.size() < 2) {
        mark_subcommand_required(app);
        std::cerr << app.help();
        std::cerr.flush();
        return exit_code_for_kind("usage");
    }

    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);  // CLI11 pops from the back
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        mark_subcommand_required(app);
        std::cout << app.help();
        std::cout.flush();
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }

    const auto chosen = app.get_subcommands();
    if (chosen.empty()) return usage_error(app, "a subcommand is required but one was not provided");
    const CLI::App* command = chosen.front();
    for (const auto& product : products) {
        if (product.name == command->get_name()) {
            const auto rest = command->remaining();
            return product.run(std::span<const std::string>(rest));
        }
    }
    return unavailable(command->get_name());
}

}  // namespace

std::optional<std::int32_t> run_command_line(const fs::path& data_dir) {
    return run_command_line(data_dir, process_arguments());
}

std::optional<std::int32_t> run_command_line([[maybe_unused]] const fs::path& data_dir,
                                             std::vector<std::string> args) {
    if (!is_command_line_run(args)) return std::nullopt;

    // A product command named first runs before the parser and gets the rest as is.
    if (args.size() >= 2 && base::is_valid_utf8(args[1])) {
        if (auto product = find_product_cli_command(args[1])) {
            return product->run(std::span<const std::string>(args).subspan(2));
        }
    }
    return parse_and_dispatch(args);
}

}  // namespace orvane::control
