#pragma once
// Starting and ending one browser process.
//
// The browser runs in its own process group, with PR_SET_PDEATHSIG so that it
// dies with the thread that started it (the web-view UI thread, which lives as
// long as the process; for the pages' browser the launcher starts, the main
// thread, which its exec keeps), and talks to us over two pipes only: it reads
// commands from its fd 3 and writes answers and events to its fd 4. It is started without
// a shell, from an argument vector built before the fork, once its folder and
// pipes are ready.
//
// The death signal reaches the browser alone, not the helpers it starts, and a
// host killed at the wrong instant may leave some behind. So every browser and
// helper carries its owner in its environment (the host's process id and start
// time, and the profile folder), and before a browser starts for a folder, the
// processes of that folder whose host has ended are ended.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvane::webview::chromium {

struct LaunchRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without the program name
    std::filesystem::path log_file;      // the browser's stdout and stderr; empty: /dev/null
    std::filesystem::path profile;       // named in the owner mark of the browser's environment
    // The display the browser draws on ("DISPLAY" and "XAUTHORITY" given, any
    // Wayland display dropped); empty: the one inherited, if any.
    std::string display;
    std::filesystem::path display_authority;
};

// A started browser: its process id (also its process group id) and our ends of
// its pipes (both close-on-exec).
struct LaunchedProcess {
    pid_t pid = -1;
    int command_fd = -1;  // we write commands here
    int event_fd = -1;    // we read answers and events here
    std::filesystem::path profile = {};
};

struct LaunchError {
    bool executable_missing = false;
    std::string text;
};

std::expected<LaunchedProcess, LaunchError> launch_browser(const LaunchRequest& request);

// The browser's environment: `inherited` ("NAME=value" entries) without an
// owner mark, XDG_CONFIG_HOME or XDG_CACHE_HOME, then the owner mark for
// `profile` and those two folders inside `profile` ("xdg-config",
// "xdg-cache"), AT_SPI_BUS_ADDRESS at kNoAccessibilityBus, and with `display`
// given, DISPLAY and XAUTHORITY for it in place of any inherited display. The browser keeps its crash reports and settings cache under
// them, not in the user's own browser's folders, whose profile lives there
// too; the profile folder lies inside the host's state, so an isolated run
// writes nothing outside it.
// An accessibility bus address that connects nowhere: the browser's own
// accessibility bridge finds no bus (it would take the desktop's otherwise).
inline constexpr std::string_view kNoAccessibilityBus = "unix:path=/dev/null";
std::vector<std::string> browser_environment(const std::vector<std::string_view>& inherited,
                                             const std::filesystem::path& profile, const std::string& display = {},
                                             const std::filesystem::path& display_authority = {});

// The browser keeps its single-instance socket in a folder of its own in the
// temporary folder ("org.chromium.Chromium.*", named by the profile's
// "SingletonSocket" link), which it removes only at a clean exit: every browser
// we kill left one behind. Removes that folder once the browser is reaped;
// anything else the link names is left alone.
void remove_singleton_folder(const std::filesystem::path& profile) noexcept;

// Kills the whole process group of `pid` (the browser and every helper it started).
void kill_browser_group(pid_t pid) noexcept;

// The environment entry that marks a process as a browser (or helper) of this
// process for `profile`.
std::string browser_owner_mark(const std::filesystem::path& profile);

// The processes marked for `profile` whose host is no longer running (its id
// gone, or taken by a process started at another time).
std::vector<pid_t> browsers_of_ended_hosts(const std::filesystem::path& profile);

// Kills every process marked for `profile` whose host is no longer running
// (its id gone, or taken by a process started at another time), and waits a
// short while for them to go, so that a new browser finds the folder free.
// Gives how many were killed.
std::size_t end_browsers_of_ended_hosts(const std::filesystem::path& profile);

// Whether `pid` is a child of this process that leads a process group of its
// own, as a browser we start does.
bool leads_own_child_group(pid_t pid);

// Names `process` (a browser this process started, for `profile_root`'s
// default profile) and the profiles' lock it holds for the program this
// process executes next, their descriptors left open across the exec.
void hand_pages_browser_over(LaunchedProcess process, int profiles_lock, const std::string& display,
                             const std::filesystem::path& authority, const std::filesystem::path& executable,
                             const std::filesystem::path& profile_root);

// The pages' profile folder under the engine's profile root.
inline constexpr const char* kPagesProfileFolder = "default";

// The browser the launcher started and handed over (see
// pages_browser_ahead.h), once, when it was started from `executable` for the
// profile `folder` on `display` with the cookie file `authority`; one started
// otherwise is ended (none).
std::optional<LaunchedProcess> take_kept_pages_browser(const std::filesystem::path& folder,
                                                       const std::filesystem::path& executable,
                                                       const std::string& display,
                                                       const std::filesystem::path& authority);

// Whether running as root makes the browser refuse to start without --no-sandbox.
bool browser_needs_no_sandbox() noexcept;

// The command line of a browser for the profile `folder`, drawing on a
// display of the host's own or headless.
std::vector<std::string> browser_arguments(const std::filesystem::path& folder, bool on_display);

// Has the profile's developer tools open undocked, before the browser reads
// its preferences.
void prefer_undocked_developer_tools(const std::filesystem::path& folder);

}  // namespace orvane::webview::chromium
