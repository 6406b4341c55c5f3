#pragma once
// The command-line entry: decides whether a start of the executable is a
// command-line run and, when it is, runs the one command it names.
//
// A start is a command-line run when "--cli" stands anywhere after the program
// path (the first "--cli" is removed, any later one is an ordinary argument),
// or when argument 1 is a reserved command name (kReservedCommandNames) or the
// name of a registered product command. Anything else (no argument, argument 1
// not valid UTF-8 or some other word) is a GUI run.
//
// In a command-line run:
//  - a product command named by argument 1 runs with the arguments after its
//    name, before any parsing; its exit code is the answer;
//  - otherwise the arguments are parsed against the top-level tree ("Drive this
//    product from the command line": doctor, screenshot, windows, mouse, key,
//    browser, then the product commands with their `about` texts):
//      "-h" / "--help"            help on standard output, exit 0;
//      nothing after the program  help on standard error, exit 2;
//      anything else the parser refuses (an unknown command or option, a second
//      "--cli", "help", "--version") "Error: (usage): " and the parser's message,
//      the usage line and a pointer to --help on standard error, exit 2;
//      doctor, screenshot, windows, mouse, key, browser: this build cannot run
//      them yet: "Error: (unavailable): ..." on standard error, exit 8.
// Output goes to the process's own standard streams.
//
// Threads: runs on the calling thread (start-up runs it on the "cli" thread)
// and blocks it until the command ends. A failure thrown by a command passes on
// to the caller.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::control {

// Runs the entry on the process's own arguments (/proc/self/cmdline). `data_dir`
// is the data directory of the default start configuration. Returns the exit
// code of a command-line run, or none for a GUI run.
std::optional<std::int32_t> run_command_line(const std::filesystem::path& data_dir);

// The same on a given argument list; `args[0]` is the program path.
std::optional<std::int32_t> run_command_line(const std::filesystem::path& data_dir, std::vector<std::string> args);

}  // namespace orvane::control
