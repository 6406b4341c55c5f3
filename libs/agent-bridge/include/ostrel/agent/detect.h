#pragma once
// Program detection: what the host knows of the agent programs on this
// machine, kept in memory and in the cache file (cache_file.h), with the one
// lock that serialises every detection, spawn lookup and scan.
//
// A cached entry is trusted while its file's modification time still matches,
// the file (and for a Node launcher, node and the script) still exists, and,
// for an entry not found on the search folders, no copy has appeared there
// since; a batch-file launcher is never trusted on Linux. Versions are read
// only by full scans (the start-up scan and detect with refresh).
//
// The login environment is empty in this build; it is computed once per
// process (by a scan, the retry of a failed lookup, or the background refresh
// of one loaded from the file) and replaces a loaded one.
//
// Threads: a detector is shared by the async runtime's tasks; its state is
// touched only under its asynchronous lock.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/agent/cache_file.h"
#include "ostrel/agent/locate.h"

namespace ostrel::agent {

// One known program as detect() reports it.
struct ProgramStatus {
    std::string_view program;
    bool found = false;
    std::optional<std::string> path;
    std::optional<Launcher> launcher;
    std::optional<LaunchSource> source;
    std::optional<std::string> version;
    std::vector<std::string> searched;
    friend bool operator==(const ProgramStatus&, const ProgramStatus&) = default;
};

// The compact JSON array scripts receive: per program {program, found, path,
// launcher ({kind} / {kind, node, script} / {kind, cmd}), source, version,
// searched}, every key present, null for what is absent.
std::string program_status_json(const std::vector<ProgramStatus>& statuses);

class ProgramDetector : public std::enable_shared_from_this<ProgramDetector> {
public:
    static std::shared_ptr<ProgramDetector> create();

    // Fixes the cache file at "<state dir>/agent-cli-cache.json" unless a
    // location is fixed already (the first wins).
    void configure_cache_location(const std::filesystem::path& state_dir);
    // There is no state folder: logs "agent-cli: no state dir for the detect
    // cache: {reason}" (target "ostrel_agent_bridge::js"); detection works on
    // memory alone until a location is configured.
    void configure_without_cache(std::string_view reason);
    std::optional<std::filesystem::path> cache_path() const;

    // Reports `names` (none: every known program; unknown and repeated names
    // skipped) in order. With `refresh`, every known program is located and
    // probed anew first, the cache file rewritten, and the scan time logged.
    asio::awaitable<std::vector<ProgramStatus>> detect_programs(std::optional<std::vector<std::string>> names,
                                                                bool refresh);

    // The start-up scan body: a full scan under the lock; logs "agent-cli: CLI
    // scan finished in {milliseconds}ms" (target "ostrel_agent_bridge::js").
    asio::awaitable<void> startup_scan();

    // How a spawn starts `program` (a known name), or the file at
    // `program_path` when given and not blank; under the lock, through the
    // cache without the login-environment retry. Errors: CliNotFound,
    // NodeNotFound.
    asio::awaitable<std::expected<LaunchPlan, AgentError>> resolve_for_spawn(std::string program,
                                                                           std::optional<std::string> program_path);

private:
    ProgramDetector();
    struct State;

    asio::awaitable<void> scan_all_programs(State& state);
    void load_cache_once(State& state);
    void write_cache(State& state);
    void start_login_env_refresh(State& state);

    mutable std::mutex path_mutex_;
    std::optional<std::filesystem::path> cache_path_;
    std::unique_ptr<State> state_;
    std::atomic<bool> login_refresh_started_{false};
};

// The registered agent bridge's detector (agent_bridge.h; while none is, a
// new one without a cache for each call), and the two entry points the script
// API and the product's start-up use: the cache location from the host's
// state folder, and the start-up scan (cache location, then the scan).
std::shared_ptr<ProgramDetector> program_detector();
void configure_detect_cache_location();
asio::awaitable<void> startup_program_scan();

}  // namespace ostrel::agent
