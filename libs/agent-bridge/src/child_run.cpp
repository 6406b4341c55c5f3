#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "orvane/base/unique_fd.h"

namespace ostrel::agent {
namespace {

using Clock = std::chrono::steady_clock;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the child has ended, without reaping it (its group id stays taken).
bool child_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Rounded up: a part of a millisecond left is still a wait, not the deadline.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::optional<std::string> run_captured(const ProcessCommand& command, std::chrono::milliseconds limit) {
    // Everything the child needs is made before the fork: after it, in a
    // threaded host, the child may only make async-signal-safe calls.
    const std::string program = command.program.native();
    std::vector<const char*> argv{program.c_str()};
    for (const auto& arg : command.args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const auto& entry : command.env) envp.push_back(entry.c_str());
    envp.push_back(nullptr);

    orvane::base::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_in) return std::nullopt;
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::nullopt;
    orvane::base::UniqueFd out_read(out[0]), out_write(out[1]);
    if (::pipe2(err.data(), O_CLOEXEC) != 0) return std::nullopt;
    orvane::base::UniqueFd err_read(err[0]), err_write(err[1]);

    const auto deadline = Clock::now() + limit;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(null_in.get(), 0) < 0 || ::dup2(out_write.get(), 1) < 0 || ::dup2(err_write.get(), 2) < 0)
            ::_exit(127);
        ::execve(program.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
    // Both sides set the group, so it exists before either goes on.
    ::setpgid(pid, pid);
    out_write.reset();
    err_write.reset();
    orvane::base::UniqueFd pidfd(open_pidfd(pid));

    std::string captured;
    bool out_open = true;
    bool err_open = true;
    bool ended = false;
    bool failed = false;
    std::array<char, 4096> buffer{};
    while ((out_open || err_open || !ended) && !failed) {
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) break;
        if (!out_open && !err_open && !pidfd) {
            // Without a process descriptor the end is polled for.
            ended = child_ended(pid);
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
            continue;
        }
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        int out_slot = -1, err_slot = -1, pid_slot = -1;
        if (out_open) fds[out_slot = static_cast<int>(count++)] = {out_read.get(), POLLIN, 0};
        if (err_open) fds[err_slot = static_cast<int>(count++)] = {err_read.get(), POLLIN, 0};
        if (!ended && pidfd) fds[pid_slot = static_cast<int>(count++)] = {pidfd.get(), POLLIN, 0};
        const int ready = ::poll(fds.data(), count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        auto drain = [&](int slot, int fd, bool& open, bool keep) {
            if (slot < 0 || fds[static_cast<std::size_t>(slot)].revents == 0) return;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (keep && captured.size() < kMaxCapturedBytes)
                    captured.append(buffer.data(), std::min(static_cast<std::size_t>(n), kMaxCapturedBytes - captured.size()));
            } else if (n == 0) {
                open = false;
            } else if (errno != EINTR && errno != EAGAIN) {
                failed = true;
            }
        };
        drain(out_slot, out_read.get(), out_open, true);
        drain(err_slot, err_read.get(), err_open, false);
        if (pid_slot >= 0 && fds[static_cast<std::size_t>(pid_slot)].revents != 0) ended = true;
    }
    const bool finished = !failed && !out_open && !err_open && ended;
    // The child is not reaped yet, so its group id still names its group:
    // whatever it left running goes with it.
    ::kill(-pid, SIGKILL);
    if (!finished) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) return std::nullopt;
    return captured;
}

}  // namespace ostrel::agent
