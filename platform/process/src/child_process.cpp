#include "ostrel/pal/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ostrel/pal/child_watcher.h"

namespace ostrel::pal {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The one thread that forks: a child's parent-death signal fires when the
// thread that forked it ends, so that thread lives as long as the process.
class Launcher {
public:
    static Launcher& instance() {
        // Leaked: its thread runs until the process ends.
        static Launcher* launcher = new Launcher();
        return *launcher;
    }

    template <typename F>
    auto run(F work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

private:
    Launcher() {
        std::thread([this] {
            // Writes to a pipe whose reader is gone give EPIPE, not a signal.
            sigset_t pipe_set;
            ::sigemptyset(&pipe_set);
            ::sigaddset(&pipe_set, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        }).detach();  // never joined, by design: its end would signal every child it forked
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

struct Forked {
    pid_t pid = -1;
    int error = 0;  // errno of the failed step, in the parent or the child
};

// Runs on the launcher thread. Everything the child touches was built before.
Forked fork_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                  const std::array<int, 3>& child_ends) {
    std::array<int, 2> report{-1, -1};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) return {-1, errno};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {-1, error};
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        int error = 0;
        for (int slot = 0; slot < 3 && error == 0; ++slot)
            if (::dup2(child_ends[static_cast<std::size_t>(slot)], slot) < 0) error = errno;
        if (error == 0 && ::chdir(cwd) != 0) error = errno;
        if (error == 0) {
            // The report pipe is close-on-exec: it closes when exec succeeds.
            ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            ::execve(program, argv, envp);
            error = errno;
        }
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // Both sides set the group, so it exists before either goes on.
    ::setpgid(pid, pid);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {-1, error};
    }
    return {pid, 0};
}

}  // namespace

std::expected<std::size_t, int> write_available(int fd, std::string_view bytes) {
    sigset_t pipe_set;
    sigset_t previous;
    ::sigemptyset(&pipe_set);
    ::sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        error = n < 0 ? errno : EIO;
        break;
    }
    if (error == EPIPE && !::sigismember(&previous, SIGPIPE)) {
        // The signal is pending for this thread: take it before unblocking.
        const timespec none{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (done == 0 && error != 0) return std::unexpected(error);
    return done;
}

std::string signal_name(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
    return "signal " + std::to_string(signal);
}

std::expected<ChildProcess, ChildProcessError> ChildProcess::spawn(const ChildSpec& launch) {
    const auto nul = std::unexpected(ChildProcessError{ChildProcessError::Kind::NulByte, "nul byte found in provided data"});
    if (has_nul(launch.program) || has_nul(launch.cwd)) return nul;
    for (const auto& arg : launch.args)
        if (has_nul(arg)) return nul;
    for (const auto& entry : launch.env)
        if (has_nul(entry)) return nul;
    auto failure = [&](int error) {
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::System, launch.program + ": " + std::strerror(error)});
    };

    std::vector<char*> argv{const_cast<char*>(launch.program.c_str())};
    for (const auto& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : launch.env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // [0] stdin, [1] stdout, [2] stderr; `ours` the host's ends.
    std::array<int, 3> theirs{-1, -1, -1};
    std::array<int, 3> ours{-1, -1, -1};
    auto close_all = [&] {
        for (auto& fd : theirs) close_fd(fd);
        for (auto& fd : ours) close_fd(fd);
    };
    for (std::size_t i = 0; i < 3; ++i) {
        std::array<int, 2> ends{-1, -1};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            const int error = errno;
            close_all();
            return failure(error);
        }
        theirs[i] = i == 0 ? ends[0] : ends[1];
        ours[i] = i == 0 ? ends[1] : ends[0];
        ::fcntl(ours[i], F_SETFL, ::fcntl(ours[i], F_GETFL) | O_NONBLOCK);
    }
    const Forked forked = Launcher::instance().run(
        [&] { return fork_child(launch.program.c_str(), argv.data(), envp.data(), launch.cwd.c_str(), theirs); });
    for (auto& fd : theirs) close_fd(fd);
    if (forked.pid < 0) {
        close_all();
        return failure(forked.error);
    }
    ChildProcess child;
    child.pid_ = forked.pid;
    child.stdin_ = ours[0];
    child.stdout_ = ours[1];
    child.stderr_ = ours[2];
    child.pidfd_ = open_pidfd(forked.pid);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)) {}

ChildProcess::~ChildProcess() {
    close_fd(stdin_);
    close_fd(stdout_);
    close_fd(stderr_);
    close_fd(pidfd_);
    if (pid_ > 0) {
        terminate();
        reap_child_when_done(pid_);
    }
}

std::expected<std::optional<ChildExit>, ChildProcessError> ChildProcess::poll_exit() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return std::unexpected(ChildProcessError{ChildProcessError::Kind::System, std::strerror(errno)});
    if (info.si_pid != pid_) return std::nullopt;
    ChildExit exit;
    if (info.si_code == CLD_EXITED)
        exit.code = info.si_status;
    else
        exit.signal = signal_name(info.si_status);
    return exit;
}

void ChildProcess::terminate() const {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

}  // namespace ostrel::pal
