#pragma once
// The update helper: the host's own executable started in its helper mode
// once a staged update is confirmed. It waits for the host to end, exchanges
// the staged build with the install, starts the new build and keeps the old
// tree until that build has shown that it started (it deletes the relaunch
// marker at start); otherwise it puts the old build back and starts that.
//
// Threads: the helper runs alone in its own process; the rest is pure or
// blocking file work on any thread.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/update/update_error.h"

namespace orvane::update {

using platform::PlatformError;

// The first argument that selects the helper mode.
inline constexpr std::string_view kUpdateHelperFlag = "--apply-host-update";
// Beside the executable: written by the helper, deleted by the new build at start.
inline constexpr std::string_view kRelaunchMarker = ".ov-update-relaunch";

struct UpdateHelperPlan {
    pid_t host_pid = 0;
    std::filesystem::path target;      // the install: the executable's folder
    std::filesystem::path source;      // the staged payload root
    std::filesystem::path executable;  // the executable inside `target`
    std::filesystem::path cleanup;     // the staging folder to delete afterwards; empty for none
    // The portable kind: the launcher's file to replace with `source`'s
    // "portable", and the launcher's process, also waited for.
    std::filesystem::path launcher;
    pid_t launcher_pid = 0;
    friend bool operator==(const UpdateHelperPlan&, const UpdateHelperPlan&) = default;
};

// The helper's arguments after the program: the flag, then the plan.
std::vector<std::string> update_helper_arguments(const UpdateHelperPlan& plan);
// The plan from a whole argument list (`args[0]` the program); none when the
// list does not ask for the helper mode, InvalidParameter with the text to
// show ("--pid needs a value", "unknown helper argument: --x", ...) when it
// asks badly.
std::optional<std::expected<UpdateHelperPlan, UpdateError>> parse_update_helper_arguments(
    std::span<const std::string> args);

// How long the helper waits: for the host to end before it is killed, and for
// the new build to delete the marker before the old build is put back.
struct UpdateHelperWaits {
    std::chrono::milliseconds host_exit{90'000};
    std::chrono::milliseconds new_build_start{60'000};
};

// Runs the helper; every step is logged to `log` as "HH:MM:SS.mmm message".
// 0 when the new build started, 1 otherwise (the old build is then in place).
// With a launcher, the launcher's file is replaced by the new "portable" in
// one rename (the old one kept as a backup until the new one has started)
// and the launcher is started again.
int run_update_helper(const UpdateHelperPlan& plan, std::ostream& log, const UpdateHelperWaits& waits = {});

// The payload root of an extracted update: the folder holding a file named
// `executable_name` (the last one found wins), which must hold
// "assets/app.json"; without such a file, the one folder that holds
// executable files (any execute bit), taken as it is.
std::expected<std::filesystem::path, PlatformError> inspect_update_payload(
    const std::filesystem::path& root, const std::optional<std::string>& executable_name);

// Starts `program` in a session of its own (so it outlives us and no signal
// to our group reaches it), standard input empty, output and errors appended
// to `log` (or discarded when empty), in `cwd`. Gives its process id, or
// Platform with "{program}: {the system's text}".
std::expected<pid_t, PlatformError> spawn_detached(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::filesystem::path& cwd,
                                                   const std::filesystem::path& log = {});

// Once per run, at start: deletes the relaunch marker beside the executable;
// true when it was there (this run follows an update).
bool consume_relaunch_marker(const std::filesystem::path& executable_dir);

// "<ms since 1970>-<pid>": a fresh name for each staging or helper step.
std::string update_run_id();

}  // namespace orvane::update
