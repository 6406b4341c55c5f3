#pragma once
// The window host's start: turns the process into the running GUI host.
//
// This build has no windows yet: the start installs a headless host backend
// (operations that would show a window answer "... is not supported on this
// platform", the rest answer as for a host with no windows), then:
//  1. prepares the main message queue (orvane/windows/message_loop.h);
//  2. resolves the start configuration: the platform default, or the one for
//     `asset_dir` when given;
//  3. sets up logging (init_logging; ORVANE_LOG_LEVEL decides the level);
//  4. installs the backend and fills the contract's visibility slot with the
//     host's handler;
//  5. runs the host bootstrap; a failure comes back as AppStartError Runtime;
//  6. on a desktop ($DISPLAY set and usable), shows the host window through the
//     window system's X11 presenter; closing it ends the message loop with 0.
//     Without a display the host stays headless.
//
// Threads: the main thread, once per process, before run_message_loop; the
// process-wide pieces it installs keep their first values on a second call.
#include <expected>
#include <filesystem>
#include <optional>

#include "orvane/host/host_errors.h"

namespace orvane::windows {

struct WindowsAppOptions {
    // Where `app.json` and `ui.json` are; none: the assets folder beside the executable.
    std::optional<std::filesystem::path> asset_dir;
};

// Success, or why the host could not start. `main` prints a failure as
// "Error: " + host::debug_string(error) and ends with exit code 1.
std::expected<void, host::AppStartError> start_windows_app(const WindowsAppOptions& options = {});

}  // namespace orvane::windows
