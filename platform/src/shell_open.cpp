/*
 * Hands a URL or a file to xdg-open and waits for that process to end, refusing targets the
 * desktop might run instead of show. A URL has its scheme checked, while any other target becomes
 * an absolute path and goes through the file checks. Both ways end in one argument vector, which
 * goes to the launcher held in a shared, mutex-guarded slot, or to a spawned child when that slot
 * is empty. Refusals, failed starts and bad exits come back as a ShellOpenError, whose kind
 * decides the wording in to_string.
 */
#include "ostrel/pal/shell_open.h"

#include "ostrel/pal/open_external.h"
#include "spawn_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace ostrel::pal {
namespace {

// Names whose type the desktop would run rather than show: launchers,
// scripts, native and foreign executables, self-running installers.
constexpr std::array<std::string_view, 24> kExecutableExtensions = {
    "desktop", "sh",  "bash", "zsh", "csh", "ksh", "fish", "run", "bin", "appimage", "exe", "msi",
    "com",     "bat", "cmd",  "scr", "pif", "jar", "py",   "pl",  "rb",  "ps1",      "vbs", "apk"};

std::string lower_extension(const std::filesystem::path& path) {
    // "Report.SH" gives "sh"; "README" gives an empty string, which matches no entry in the list.
    auto ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // The cast comes first because tolower is undefined for negative values, which bytes above
    // 0x7f are where char is signed.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool executable_name(const std::filesystem::path& path) {
    const auto ext = lower_extension(path);
    return std::find(kExecutableExtensions.begin(), kExecutableExtensions.end(), ext) != kExecutableExtensions.end();
}

// The file's first bytes: as far as the desktop looks to tell its type.
std::string leading_bytes(int fd) {
    std::array<char, 256> head{};
    ssize_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until 256 are in or the
    // file ends.
    while (got < static_cast<ssize_t>(head.size())) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - static_cast<std::size_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    return std::string(head.data(), static_cast<std::size_t>(got));
}

// A program the system would run: ELF, an interpreter line, or a DOS/Windows
// executable.
bool executable_header(std::string_view bytes) {
    // The first literal is split because a hex escape takes every hex digit that follows, and the
    // E would become part of it.
    return bytes.starts_with("\x7f" "ELF") || bytes.starts_with("#!") || bytes.starts_with("MZ");
}

// A launcher whatever its name: the desktop knows one by its group header.
bool launcher_content(std::string_view bytes) { return bytes.find("[Desktop Entry]") != std::string_view::npos; }

std::expected<ProcessExit, ShellOpenError> spawn_and_wait(const std::vector<std::string>& args) {
    auto started = detail::spawn_opener(args);
    if (!started) return std::unexpected(ShellOpenError{ShellOpenError::Kind::LaunchFailed, std::move(started.error())});
    const pid_t pid = *started;
    int status = 0;
    // A signal handler can cut the wait short with EINTR; giving up then would lose the status and
    // leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(ShellOpenError{ShellOpenError::Kind::LaunchFailed, std::strerror(errno)});
    }
    // WEXITSTATUS has a meaning after a normal exit only, so death by a signal is sorted out first
    // and carries the signal number instead.
    if (WIFSIGNALED(status)) return ProcessExit{true, WTERMSIG(status)};
    return ProcessExit{false, WEXITSTATUS(status)};
}

struct ShellOpenLauncherSlot {
    std::mutex mutex;
    WaitingLauncher launcher;
};

ShellOpenLauncherSlot& shell_open_launcher_slot() {
    // Leaked: a late open call may come during exit.
    static auto* slot = new ShellOpenLauncherSlot;
    return *slot;
}

ShellOpenError refused(std::string why) { return {ShellOpenError::Kind::Refused, std::move(why)}; }

// A target is a URL when it carries a scheme and is not written as a path.
bool looks_like_url(std::string_view target) {
    // The first character outranks the scheme: "./a:b" is a path whatever stands before its colon.
    return !target.starts_with('/') && !target.starts_with('.') && !url_scheme(target).empty();
}

}  // namespace

std::string to_string(const ShellOpenError& error) {
    // A Refused detail is already a whole message. The other kinds are completed here, so status 3
    // reads "shell open exited with status 3".
    switch (error.kind) {
        case ShellOpenError::Kind::Refused: return error.detail;
        case ShellOpenError::Kind::LaunchFailed: return "failed to launch shell open: " + error.detail;
        case ShellOpenError::Kind::ExitStatus: return "shell open exited with status " + error.detail;
    }
    return error.detail;
}

std::expected<void, ShellOpenError> check_file_safe_to_open(const std::string& path) {
    // Opened without following a final link, so that the checks and the
    // header read see the same file: a link is judged by where it leads.
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    // canonical needs every part of the path to exist, so a dangling link is turned away here as
    // well.
    if (ec) return std::unexpected(refused("file not found: " + path));
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the regular-file test below
    // then refuses it.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(refused("file cannot be read: " + path));
    struct stat st{};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(refused("not a regular file: " + path));
    }
    // One execute bit is enough, whoever it is for: 0644 passes, 0744 and 0645 do not.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        ::close(fd);
        return std::unexpected(refused("refusing to open an executable file: " + path));
    }
    const auto head = leading_bytes(fd);
    ::close(fd);
    if (executable_header(head)) return std::unexpected(refused("refusing to open an executable file: " + path));
    // Both names count. A link "notes.txt" to "run.sh" is caught by the resolved name, a link
    // "run.sh" to "notes.txt" by the given one.
    if (executable_name(path) || executable_name(resolved) || launcher_content(head))
        return std::unexpected(refused("refusing to open a file of an executable type: " + path));
    return {};
}

std::expected<void, ShellOpenError> shell_open_and_wait(std::string_view target) {
    std::string argument;
    if (looks_like_url(target)) {
        if (!external_url_allowed(target)) {
            const auto scheme = url_scheme(target);
            return std::unexpected(refused("scheme not allowed: " + scheme));
        }
        argument = std::string(target);
    } else {
        if (target.empty()) return std::unexpected(refused("nothing to open"));
        std::error_code ec;
        // An absolute path begins with a slash, so a file named "-x" does not reach xdg-open
        // looking like an option.
        auto absolute = std::filesystem::absolute(std::filesystem::path(target), ec);
        if (ec) return std::unexpected(refused("file not found: " + std::string(target)));
        argument = absolute.string();
        if (auto safe = check_file_safe_to_open(argument); !safe) return std::unexpected(std::move(safe.error()));
    }

    WaitingLauncher launcher;
    {
        auto& slot = shell_open_launcher_slot();
        std::lock_guard lock(slot.mutex);
        // Copied under the lock and called after its release, so a launcher that waits for long
        // does not block set_shell_open_launcher and may even call it.
        launcher = slot.launcher;
    }
    const std::vector<std::string> argv = {"xdg-open", argument};
    auto ended = launcher ? launcher(argv) : spawn_and_wait(argv);
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (ended->signalled)
        return std::unexpected(ShellOpenError{ShellOpenError::Kind::ExitStatus, "signal " + std::to_string(ended->value)});
    if (ended->value != 0)
        return std::unexpected(ShellOpenError{ShellOpenError::Kind::ExitStatus, std::to_string(ended->value)});
    return {};
}

// An empty launcher brings back spawn_and_wait for later calls. A call that has already copied the
// old launcher finishes with that one.
void set_shell_open_launcher(WaitingLauncher launcher) {
    auto& slot = shell_open_launcher_slot();
    std::lock_guard lock(slot.mutex);
    slot.launcher = std::move(launcher);
}

}  // namespace ostrel::pal
