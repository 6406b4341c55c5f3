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
//  - the control pipe name is found first (orvane/control/endpoint.h: the
//    endpoint file under `data_dir`, else the default name) and a ControlClient
//    made from it; nothing is sent yet;
//  - a product command named by argument 1 runs with the client and the
//    arguments after its name, before any parsing; its exit code is the answer;
//  - otherwise the arguments are parsed against the top-level tree ("Drive this
//    product from the command line": doctor, screenshot, windows, mouse, key,
//    browser, then the product commands with their `about` texts):
//      "-h" / "--help" at any level       help on standard output, exit 0;
//      nothing after the program, or      help on standard error, exit 2;
//      `mouse` / `key` with nothing after
//      anything else the parser refuses (an unknown command or option, a second
//      "--cli", "help", "--version", a bad value) "Error: (usage): " and the
//      parser's message, the usage line and a pointer to --help on standard
//      error, exit 2;
//      doctor, screenshot, windows, mouse, key: run by run_app_command
//      (app_commands.h) with the platform name "linux"; a failure prints
//      "Error: " and its message on standard error, and exit_code_for_error
//      gives the code (10 when the host cannot be reached); the message goes
//      through printable_text, since it may carry the host's own words;
//      browser: `--allow-destructive` and one of its 32 subcommands
//      (browser_commands.h), read into a BrowserCommand and run by
//      run_browser_command; `browser`, `ua`, `cookies` or `network` without a
//      subcommand show their help on standard error, exit 2; a refusal of the
//      grammar is "Error: (usage): ..." as above.
// Output goes to the process's own standard streams (redirection to files and
// pipes works); SIGPIPE is blocked on the calling thread, so a closed standard
// output is an error, not the end of the process. An output that cannot be
// written (a closed pipe, a full disk) fails the command with
// "failed to write to standard output", exit 10.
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

// Whether the process's own arguments make a command-line run (run_command_line
// would give a code), so that a start can tell before running it.
bool is_command_line_run();

// What a GUI run was given to open (the process's arguments after the program
// path): the URLs and App Links a second start hands to the running host.
std::vector<std::string> gui_run_targets();

// Whether `args` is a command-line run of one of the commands of this library
// (doctor, screenshot, windows, mouse, key, browser) named by argument 1 once
// "--cli" is taken out. Such a run needs no product command and none of the
// host, so a launcher may run it without starting the host; every other start
// (a product command, the help of the whole tree, a GUI run) is the host's.
bool is_builtin_command_run(std::vector<std::string> args);

}  // namespace orvane::control
