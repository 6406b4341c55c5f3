#pragma once
// The agent program cache file, "agent-cli-cache.json" in the host's state
// folder: what detection learnt about each agent program (where it is, how it
// starts, its modification time and version) and the login environment.
//
// Format: one JSON object {schema, loginEnv, programs}. Reading is strict
// (exact keys, a repeated key refused except program names in `programs`,
// where the later entry wins; unknown keys skipped at every level; 128 levels
// of nesting; nothing but white space after the value); one bad entry
// invalidates the whole file. Only schema 2 is used. Writing is pretty JSON
// with two-space indentation, a fixed member order and no final newline,
// through the atomic writer (".tmp" sibling, flush, rename).
//
// Threads: the functions keep no state; detection (detect.h) serialises loads
// and saves of one file under its lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::agent {

// The schema this build reads and writes.
inline constexpr std::uint32_t kCacheSchema = 2;
inline constexpr std::string_view kCacheFileName = "agent-cli-cache.json";

// Where a program was found: on the search folders, in a desktop-app folder,
// or in the program's managed install folder.
enum class LaunchSource : std::uint8_t { Path, App, Managed };
std::string_view to_string(LaunchSource source);

// How a program starts: its own executable; a Node.js script run by `node`;
// or a batch file run by the command interpreter (never produced on Linux: a
// cached one is stale).
struct NativeLauncher {
    std::filesystem::path exe;
    friend bool operator==(const NativeLauncher&, const NativeLauncher&) = default;
};
struct NodeLauncher {
    std::filesystem::path node;
    std::filesystem::path script;
    friend bool operator==(const NodeLauncher&, const NodeLauncher&) = default;
};
struct CmdLauncher {
    std::filesystem::path cmd;
    friend bool operator==(const CmdLauncher&, const CmdLauncher&) = default;
};
using Launcher = std::variant<NativeLauncher, NodeLauncher, CmdLauncher>;

using EnvPair = std::pair<std::string, std::string>;

// The login environment: folders of the login PATH and further variables.
struct LoginEnv {
    std::vector<std::filesystem::path> dirs;
    std::vector<EnvPair> extra_env;
    friend bool operator==(const LoginEnv&, const LoginEnv&) = default;
};

struct CachedProgram {
    std::filesystem::path exe;
    Launcher launcher;
    LaunchSource source = LaunchSource::Path;
    std::vector<std::filesystem::path> path_prepend;
    // Last-write time of `exe` in whole milliseconds since 1970 when the entry
    // was made; none when unknown or before 1970.
    std::optional<std::uint64_t> mtime_ms;
    std::optional<std::string> version;
    friend bool operator==(const CachedProgram&, const CachedProgram&) = default;
};

using ProgramMap = std::map<std::string, CachedProgram>;

struct CacheFile {
    std::uint32_t schema = 0;  // 0 when the file names none
    std::optional<LoginEnv> login_env;
    ProgramMap programs;
    friend bool operator==(const CacheFile&, const CacheFile&) = default;
};

// Why the cache file was not read or written. The text is the one logged.
struct CacheFileError {
    enum class Kind : std::uint8_t {
        Malformed,  // the reader's description of the first fault, ending " at line L column C"
        NotUtf8,    // "path contains invalid UTF-8 characters"
    };
    Kind kind = Kind::Malformed;
    std::string text;
    friend bool operator==(const CacheFileError&, const CacheFileError&) = default;
};
inline const std::string& to_string(const CacheFileError& error) { return error.text; }

// Reads `text` as a CacheFile of any schema. Error: Malformed.
std::expected<CacheFile, CacheFileError> parse_cache_file(std::string_view text);

// Loads the file at `path`: the CacheFile when it reads as one with schema 2.
// Nothing, silently, when the file cannot be read or its schema is another;
// nothing with the warning "agent-cli: ignoring {path}: {error}" (target
// "ostrel_agent_bridge::detect") when it is invalid. Blocks on the disk.
std::optional<CacheFile> load_cache_file(const std::filesystem::path& path);

// The file's text for `login_env` and `programs` with schema 2: members in the
// order schema, loginEnv, programs (names in byte order); of `extra_env` only
// the CODEX_HOME and NVM_DIR pairs. Fails with NotUtf8 when a path is not
// valid UTF-8.
std::expected<std::string, CacheFileError> serialise_cache_file(const std::optional<LoginEnv>& login_env,
                                                                const ProgramMap& programs);

// Writes the file: creates its parent folders, then replaces it atomically.
// A failure is logged as "agent-cli: cannot write {path}: {error}" (target
// "ostrel_agent_bridge::detect") and leaves the previous file. Blocks on the
// disk.
void save_cache_file(const std::filesystem::path& path, const std::optional<LoginEnv>& login_env,
                     const ProgramMap& programs);

}  // namespace ostrel::agent
