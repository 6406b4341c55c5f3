#pragma once
// Opening a file or URL with the desktop's default handler through
// `xdg-open`, waiting until the opener has exited.
//
// Unlike open_external, which returns once the opener has started, this
// blocks its caller for as long as the opener runs and also reports a nonzero
// exit status, so callers run it as a job on the blocking pool, never on a
// window or script thread.
//
// What may be opened: a URL of the schemes open_external takes (http, https,
// mailto, tel), or a regular file that nothing would run: no execute bit, no
// ELF, "#!" or "MZ" header, no name of an executable type (".desktop"
// launchers, shell and other scripts, installers) and no launcher's content
// under another name. Everything else, `file:` URLs included, is refused
// before any process starts.
//
// Threads: any thread; blocks.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pal {

struct ShellOpenError {
    enum class Kind : std::uint8_t {
        Refused,       // the target may not be opened; detail says why
        LaunchFailed,  // "failed to launch shell open: {}" (the system's text)
        ExitStatus,    // "shell open exited with status {}" (the status, e.g. "4" or "signal 9")
    };
    Kind kind = Kind::LaunchFailed;
    std::string detail;
};

// The display text: the refusal's own detail, or the texts given above.
std::string to_string(const ShellOpenError& error);

// Why the file at `path` may not be handed to the desktop, or nothing when it
// may (Refused, its detail the reason): missing, not a regular file,
// executable by mode, header or type.
std::expected<void, ShellOpenError> check_file_safe_to_open(const std::string& path);

// How an opener ended: its exit code, or the signal that ended it.
struct ProcessExit {
    bool signalled = false;
    int value = 0;  // exit code, or signal number when signalled
};

// Runs a program from an argument vector (argv[0] is looked up on PATH) and
// waits for it; LaunchFailed with the system's text when it cannot be
// started, which shell_open_and_wait passes on as it is.
using WaitingLauncher = std::function<std::expected<ProcessExit, ShellOpenError>(const std::vector<std::string>& argv)>;

// Checks `target` and runs {"xdg-open", target} through the installed
// launcher, waiting for it. A relative path is made absolute first, so that
// the opener never reads it as an option.
std::expected<void, ShellOpenError> shell_open_and_wait(std::string_view target);

// Replaces the launcher shell_open_and_wait uses (null puts the real one
// back). Tests install a recording launcher so that no opener ever starts.
void set_shell_open_launcher(WaitingLauncher launcher);

}  // namespace ostrel::pal
