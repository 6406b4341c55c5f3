#pragma once
// Starting and ending one browser process.
//
// The browser runs in its own process group, with PR_SET_PDEATHSIG so that it
// dies with the thread that started it (the web-view UI thread, which lives as
// long as the process), and talks to us over two pipes only: it reads commands
// from its fd 3 and writes answers and events to its fd 4. It is started without
// a shell, from an argument vector built before the fork, once its folder and
// pipes are ready.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvane::webview::chromium {

struct LaunchRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without the program name
    std::filesystem::path log_file;      // the browser's stdout and stderr; empty: /dev/null
};

// A started browser: its process id (also its process group id) and our ends of
// its pipes (both close-on-exec).
struct LaunchedProcess {
    pid_t pid = -1;
    int command_fd = -1;  // we write commands here
    int event_fd = -1;    // we read answers and events here
};

struct LaunchError {
    bool executable_missing = false;
    std::string text;
};

std::expected<LaunchedProcess, LaunchError> launch_browser(const LaunchRequest& request);

// Kills the whole process group of `pid` (the browser and every helper it started).
void kill_browser_group(pid_t pid) noexcept;

// Whether running as root makes the browser refuse to start without --no-sandbox.
bool browser_needs_no_sandbox() noexcept;

}  // namespace orvane::webview::chromium
