#pragma once
// Finding an agent program on this machine and deciding how to start it.
//
// The host knows two programs by name (codex, kimi). A program is looked for
// on the search folders: the entries of PATH (split at ':'), then the login
// folders, then the package folders that hold npm, pnpm, nvm, volta, bun and
// installer programs:
//   $HOME/.local/bin, $HOME/.bun/bin, $HOME/.kimi-code/bin, $HOME/.volta/bin,
//   $PNPM_HOME, $NVM_BIN, $HOME/.npm-global/bin
// (each only when its variable is set and not empty; existing folders only),
// then in the program's managed install folder under the home folder. There
// is no registry and no desktop-app search on Linux. Lists are de-duplicated
// by their text without trailing '/', case-sensitively; the first spelling
// stays.
//
// A program is a bare name: the file found must be a regular file with
// execute permission. A file whose first line is a `#!` naming `node` (an npm
// link to a script included) starts through the Node launcher, with `node`
// taken from the script's folders or the search folders; anything else runs
// as itself.
//
// Errors are AgentError values (CliNotFound, NodeNotFound). Everything here but
// probe_version is synchronous file-system work without state; detection
// (detect.h) runs it under its lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/agent/agent_error.h"
#include "ostrel/agent/cache_file.h"
#include "ostrel/pal/environment.h"

namespace ostrel::agent {

// One known agent program.
struct KnownProgram {
    std::string_view name;
    std::span<const std::string_view> version_args;
    // Folders under the home folder that hold versioned installs
    // ("<version>/bin/<name>"), written with '/'.
    std::span<const std::string_view> managed_dirs;
};

// The table, in search order: codex, then kimi.
std::span<const KnownProgram> known_programs();
// The row named exactly `name`, or null.
const KnownProgram* find_known_program(std::string_view name);
// A program name that is none of the known rows, shown as "unknown program
// `{name}`, expected one of codex, kimi".
struct UnknownProgram {
    std::string name;
    friend bool operator==(const UnknownProgram&, const UnknownProgram&) = default;
};
std::string to_string(const UnknownProgram& error);

// The row named `name`, or UnknownProgram.
std::expected<const KnownProgram*, UnknownProgram> parse_known_program_name(std::string_view name);

// The user's home folder: USERPROFILE when set and not empty, else HOME when
// set and not empty; nothing otherwise (no account-database fallback).
std::optional<std::filesystem::path> home_directory(const ostrel::pal::EnvLookup& env = ostrel::pal::system_env);

struct SearchPath {
    std::vector<std::filesystem::path> path_dirs;     // PATH entries that are folders
    std::vector<std::filesystem::path> package_dirs;  // the package folders that exist
    std::optional<std::filesystem::path> home;
};

// Reads the environment afresh (for every detection, spawn and scan).
SearchPath compute_search_path(const ostrel::pal::EnvLookup& env = ostrel::pal::system_env);
// path_dirs, the login folders, package_dirs; de-duplicated. Its length is the
// count the not-found message gives.
std::vector<std::filesystem::path> search_dirs(const SearchPath& search, const std::optional<LoginEnv>& login_env);
// De-duplicates by the text without trailing '/'; empty entries dropped.
std::vector<std::filesystem::path> dedup_dirs(std::vector<std::filesystem::path> dirs);

// The first `<dir>/<name>` that is a regular file (links followed), or none.
std::optional<std::filesystem::path> find_on_path(std::span<const std::filesystem::path> dirs, std::string_view name);

struct LocatedProgram {
    std::filesystem::path exe;  // as found, not canonicalised
    Launcher launcher;
    std::vector<std::filesystem::path> path_prepend;  // exe's folder, then node's for a Node launcher
    LaunchSource source = LaunchSource::Path;
};

// How to start the file at `path`. Errors: CliNotFound "{path} is not an
// executable file" (relative, missing, not a regular file, or without execute
// permission); NodeNotFound "{path} is a Node.js script but node was not found".
std::expected<LocatedProgram, AgentError> launcher_for_file(const std::filesystem::path& path,
                                                            std::span<const std::filesystem::path> dirs);

// The full search for one program: the search folders, then the managed
// install folder (source Managed). Error: the search folders' error, or
// CliNotFound "{name} was not found in {count} searched directories".
std::expected<LocatedProgram, AgentError> locate_program(const KnownProgram& program,
                                                         std::span<const std::filesystem::path> dirs,
                                                         const SearchPath& search);

struct LaunchPlan {
    std::filesystem::path exe;
    Launcher launcher;
    std::string path_value;        // the child's PATH
    std::vector<EnvPair> extra_env;  // the login environment's variables
};

LaunchPlan build_launch_plan(const std::filesystem::path& exe, const Launcher& launcher,
                             std::span<const std::filesystem::path> path_prepend,
                             std::span<const std::filesystem::path> dirs, const std::optional<LoginEnv>& login_env);

// A process to start: the program file, its arguments (without argv[0]) and
// the whole environment ("NAME=value").
struct ProcessCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// Native: the exe; Node: node with the script first. The host's environment
// with PATH replaced by the plan's, then the plan's variables set in order.
ProcessCommand build_command(const LaunchPlan& plan, std::span<const std::string> args);

// How long a version probe may take from its start.
inline constexpr std::chrono::seconds kProbeLimit{3};

// The version a probe reports for `output`, what the program printed on its
// standard output: the first line (ended by a line feed, one carriage return
// before it dropped) that is not blank once its invalid UTF-8 is replaced and
// its Unicode white space trimmed at both ends; none when every line is blank.
std::optional<std::string> version_line(std::string_view output);

// Runs the program with the row's version arguments (stdin the null device,
// its own process group, killed with its group and reaped when the limit
// passes) and gives the version_line of its standard output; none when it
// cannot start, fails to read, runs too long or prints no line.
// Blocks the calling thread up to the limit.
std::optional<std::string> probe_version_blocking(const LaunchPlan& plan, const KnownProgram& program);
// The same on the process's blocking pool, awaited.
asio::awaitable<std::optional<std::string>> probe_version(LaunchPlan plan, const KnownProgram& program);

// Last-write time of `path` in whole milliseconds since 1970; none when it
// cannot be read or lies before 1970.
std::optional<std::uint64_t> modification_time_ms(const std::filesystem::path& path);

}  // namespace ostrel::agent
