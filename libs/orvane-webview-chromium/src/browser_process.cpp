#include "browser_process.h"

#include <orvane/base/unique_fd.h>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::webview::chromium {
namespace {

// The browser expects its pipe ends exactly here.
constexpr int kChildCommandFd = 3;
constexpr int kChildEventFd = 4;
// Our copies of the child's ends are moved at least this high before the fork,
// so that placing them on 3 and 4 in the child can never overwrite one another.
constexpr int kHighFd = 10;

std::string errno_text(std::string_view what, int err) {
    return fmt::format("{} failed: {}", what, std::strerror(err));
}

// Only async-signal-safe calls from here to execve: the parent has other threads.
[[noreturn]] void exec_child(pid_t parent, int command_read, int event_write, int log_fd, const char* path,
                             char* const* argv) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent) ::_exit(127);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGCHLD, SIG_DFL);

    if (::dup2(log_fd, STDOUT_FILENO) < 0 || ::dup2(log_fd, STDERR_FILENO) < 0) ::_exit(127);
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, STDIN_FILENO) < 0) ::_exit(127);
    if (::dup2(command_read, kChildCommandFd) < 0 || ::dup2(event_write, kChildEventFd) < 0) ::_exit(127);
    // Nothing else of ours reaches the browser, whether or not it was close-on-exec.
    ::syscall(SYS_close_range, kChildEventFd + 1, ~0U, 0);
    ::execve(path, argv, environ);
    ::_exit(127);
}

}  // namespace

bool browser_needs_no_sandbox() noexcept {
    // The browser refuses to run as root with its sandbox on ("Running as root
    // without --no-sandbox is not supported"); CI runs as root.
    return ::geteuid() == 0;
}

std::expected<LaunchedProcess, LaunchError> launch_browser(const LaunchRequest& request) {
    const std::string path = request.executable.string();
    if (::access(path.c_str(), X_OK) != 0)
        return std::unexpected(LaunchError{true, fmt::format("Chromium was not found at {}", path)});

    int command_pipe[2];
    int event_pipe[2];
    if (::pipe2(command_pipe, O_CLOEXEC) != 0) return std::unexpected(LaunchError{false, errno_text("pipe", errno)});
    base::UniqueFd command_read(command_pipe[0]), command_write(command_pipe[1]);
    if (::pipe2(event_pipe, O_CLOEXEC) != 0) return std::unexpected(LaunchError{false, errno_text("pipe", errno)});
    base::UniqueFd event_read(event_pipe[0]), event_write(event_pipe[1]);

    base::UniqueFd child_command(::fcntl(command_read.get(), F_DUPFD_CLOEXEC, kHighFd));
    base::UniqueFd child_event(::fcntl(event_write.get(), F_DUPFD_CLOEXEC, kHighFd));
    if (child_command.get() < 0 || child_event.get() < 0)
        return std::unexpected(LaunchError{false, errno_text("fcntl", errno)});
    command_read.reset();
    event_write.reset();

    base::UniqueFd log_fd(request.log_file.empty()
                  ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                  : ::open(request.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (log_fd.get() < 0) return std::unexpected(LaunchError{false, errno_text("open browser log", errno)});
    base::UniqueFd high_log(::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, kHighFd));
    if (high_log.get() < 0) return std::unexpected(LaunchError{false, errno_text("fcntl", errno)});

    // Everything the child needs is built before the fork.
    std::vector<std::string> args;
    args.reserve(request.arguments.size() + 1);
    args.push_back(path);
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(LaunchError{false, errno_text("fork", errno)});
    if (pid == 0) exec_child(parent, child_command.get(), child_event.get(), high_log.get(), path.c_str(), argv.data());

    // Both sides set the group, so it exists before anyone signals it.
    ::setpgid(pid, pid);
    return LaunchedProcess{pid, command_write.release(), event_read.release()};
}

void kill_browser_group(pid_t pid) noexcept {
    if (pid <= 0) return;
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace orvane::webview::chromium
