#include "ostrel/pal/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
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

struct Forked {
    pid_t keeper = -1;
    pid_t pid = -1;
    int control = -1;  // the host's end of the keeper's control pipe
    int status = -1;   // the host's end of the keeper's status pipe
    int error = 0;     // errno of the failed step, in the parent or a child
};

// What the keeper writes once the program has ended: an exit code, or a signal.
struct ExitMessage {
    std::int32_t exited = 0;  // 1: `value` is the exit code; 0: the signal number
    std::int32_t value = 0;
};

// ---- The keeper (async-signal-safe calls only) ------------------------------
// Every fork the keeper's tree makes stays below it, as it is their subreaper:
// a grandchild that calls setsid or whose parent ends is reparented to it, not
// to init. When the host asks (a byte on the control pipe) or is gone (end of
// the pipe), it kills every process below it and ends.

void write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Closes every descriptor but those in `keep` (sorted ascending).
void close_all_but(const int* keep, std::size_t count) {
    unsigned int from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto fd = static_cast<unsigned int>(keep[i]);
        if (fd > from) ::syscall(SYS_close_range, from, fd - 1, 0u);
        from = fd + 1;
    }
    ::syscall(SYS_close_range, from, ~0u, 0u);
}

// The keeper's direct children, read from the kernel's list; -1 when it cannot be read.
int list_children(pid_t self, pid_t* out, int capacity) {
    char path[64] = "/proc/self/task/";
    std::size_t at = std::strlen(path);
    char digits[16];
    int n = 0;
    for (auto v = static_cast<unsigned long>(self); v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) path[at++] = digits[--n];
    std::memcpy(path + at, "/children", sizeof "/children");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int found = 0;
    long value = -1;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value * 10) + (c - '0');
            } else if (value >= 0) {
                if (found < capacity) out[found++] = static_cast<pid_t>(value);
                value = -1;
            }
        }
    }
    if (value >= 0 && found < capacity) out[found++] = static_cast<pid_t>(value);
    ::close(fd);
    return found;
}

// Kills every process below the keeper until none is left.
void sweep(pid_t self, pid_t program, bool program_reaped) {
    if (!program_reaped) ::kill(-program, SIGKILL);  // the group, while its leader holds the id
    pid_t children[256];
    for (;;) {
        const int count = list_children(self, children, 256);
        if (count < 0) {
            // No list: end the group and reap whatever comes, till none is left.
            int status = 0;
            while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
            }
            return;
        }
        if (count == 0) return;
        for (int i = 0; i < count; ++i) ::kill(children[i], SIGKILL);
        for (int i = 0; i < count; ++i) {
            int status = 0;
            while (::waitpid(children[i], &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// Reaps the orphans that ended, leaving the program unreaped (its group id stays ours).
void reap_orphans(pid_t self, pid_t program) {
    pid_t children[256];
    const int count = list_children(self, children, 256);
    for (int i = 0; i < count; ++i) {
        if (children[i] == program) continue;
        int status = 0;
        ::waitpid(children[i], &status, WNOHANG);
    }
}

[[noreturn]] void run_keeper(pid_t program, int control, int status) {
    const pid_t self = ::getpid();
    const int program_fd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    // Every child's end (the program's, and an orphan's handed to us) wakes the
    // keeper through a signal descriptor; without one, ends are polled for.
    sigset_t child_ends;
    ::sigemptyset(&child_ends);
    ::sigaddset(&child_ends, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_ends, nullptr);
    const int ends_fd = ::signalfd(-1, &child_ends, SFD_CLOEXEC | SFD_NONBLOCK);
    bool reported = false;
    for (;;) {
        // Checked before each wait: a child may have ended before the mask was set.
        if (!reported) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == program) {
                const ExitMessage message{info.si_code == CLD_EXITED ? 1 : 0, info.si_status};
                write_all(status, &message, sizeof message);
                reported = true;
            }
        }
        reap_orphans(self, program);
        // poll() passes over the descriptors that are -1.
        pollfd fds[3] = {{control, POLLIN, 0}, {ends_fd, POLLIN, 0}, {reported ? -1 : program_fd, POLLIN, 0}};
        const int timeout = ends_fd >= 0 ? -1 : (!reported && program_fd < 0 ? 20 : 1000);
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
        if (ends_fd >= 0) {
            signalfd_siginfo drained[8];
            while (::read(ends_fd, drained, sizeof drained) > 0) {
            }
        }
    }
    sweep(self, program, false);
    ::_exit(0);
}

// Runs on the launcher thread. Everything the children touch was built
// before. The host forks the keeper; the keeper forks the program.
Forked fork_child(const char* program, char* const* argv, char* const* envp, const char* cwd,
                  const std::array<int, 3>& child_ends) {
    std::array<int, 2> report{-1, -1};
    std::array<int, 2> control{-1, -1};
    std::array<int, 2> status{-1, -1};
    auto close_pair = [](std::array<int, 2>& pair) {
        for (int& fd : pair) close_fd(fd);
    };
    if (::pipe2(report.data(), O_CLOEXEC) != 0 || ::pipe2(control.data(), O_CLOEXEC) != 0 ||
        ::pipe2(status.data(), O_CLOEXEC) != 0) {
        const int error = errno;
        close_pair(report);
        close_pair(control);
        close_pair(status);
        return {.error = error};
    }
    const pid_t parent = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        const int error = errno;
        close_pair(report);
        close_pair(control);
        close_pair(status);
        return {.error = error};
    }
    if (keeper == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        const pid_t keeper_self = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            write_all(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (pid == 0) {
            ::setpgid(0, 0);
            // The program ends with its keeper, should anything kill that.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != keeper_self) ::_exit(127);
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
            write_all(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        const std::int32_t program_pid = pid;
        write_all(status[1], &program_pid, sizeof program_pid);
        // Nothing of the host's stays open here: a descriptor of another
        // keeper's control pipe would keep that keeper from seeing the host end.
        int keep[2] = {control[0], status[1]};
        if (keep[0] > keep[1]) std::swap(keep[0], keep[1]);
        close_all_but(keep, 2);
        run_keeper(pid, control[0], status[1]);
    }
    close_fd(report[1]);
    close_fd(control[0]);
    close_fd(status[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close_fd(report[0]);
    std::int32_t program_pid = -1;
    ssize_t got_pid = 0;
    if (got != static_cast<ssize_t>(sizeof error)) {
        do {
            got_pid = ::read(status[0], &program_pid, sizeof program_pid);
        } while (got_pid < 0 && errno == EINTR);
        if (got_pid != static_cast<ssize_t>(sizeof program_pid)) error = ECHILD;
    }
    if (got == static_cast<ssize_t>(sizeof error) || got_pid != static_cast<ssize_t>(sizeof program_pid)) {
        // The keeper ends what it started once its control pipe closes.
        close_fd(control[1]);
        close_fd(status[0]);
        int wait_status = 0;
        while (::waitpid(keeper, &wait_status, 0) < 0 && errno == EINTR) {
        }
        return {.error = error};
    }
    ::fcntl(status[0], F_SETFL, ::fcntl(status[0], F_GETFL) | O_NONBLOCK);
    return {.keeper = keeper, .pid = program_pid, .control = control[1], .status = status[0]};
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
    child.keeper_ = forked.keeper;
    child.pid_ = forked.pid;
    child.stdin_ = ours[0];
    child.stdout_ = ours[1];
    child.stderr_ = ours[2];
    child.control_ = forked.control;
    child.exit_fd_ = forked.status;
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : keeper_(std::exchange(other.keeper_, -1)),
      pid_(std::exchange(other.pid_, -1)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)),
      control_(std::exchange(other.control_, -1)),
      exit_fd_(std::exchange(other.exit_fd_, -1)),
      exit_(std::move(other.exit_)) {}

ChildProcess::~ChildProcess() {
    close_fd(stdin_);
    close_fd(stdout_);
    close_fd(stderr_);
    close_fd(exit_fd_);
    if (keeper_ > 0) {
        terminate();
        close_fd(control_);
        reap_child_when_done(keeper_);
    }
}

std::expected<std::optional<ChildExit>, ChildProcessError> ChildProcess::poll_exit() const {
    if (exit_) return exit_;
    ExitMessage message;
    ssize_t got = 0;
    do {
        got = ::read(exit_fd_, &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) return std::nullopt;
    if (got < 0) return std::unexpected(ChildProcessError{ChildProcessError::Kind::System, std::strerror(errno)});
    ChildExit exit;
    if (got == static_cast<ssize_t>(sizeof message) && message.exited == 1)
        exit.code = message.value;
    else if (got == static_cast<ssize_t>(sizeof message))
        exit.signal = signal_name(message.value);
    else
        exit.signal = signal_name(SIGKILL);  // the keeper was killed, and the program with it
    exit_ = exit;
    return exit;
}

ChildProcess::Handover ChildProcess::hand_over() && {
    Handover handed{std::exchange(keeper_, -1), std::exchange(pid_, -1), std::exchange(stdin_, -1),
                    std::exchange(stdout_, -1), std::exchange(stderr_, -1), std::exchange(control_, -1),
                    std::exchange(exit_fd_, -1)};
    for (int fd : {handed.stdin_fd, handed.stdout_fd, handed.stderr_fd, handed.control, handed.exit_fd})
        if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
    return handed;
}

ChildProcess ChildProcess::adopt(const Handover& handed) {
    ChildProcess child;
    child.keeper_ = handed.keeper;
    child.pid_ = handed.pid;
    child.stdin_ = handed.stdin_fd;
    child.stdout_ = handed.stdout_fd;
    child.stderr_ = handed.stderr_fd;
    child.control_ = handed.control;
    child.exit_fd_ = handed.exit_fd;
    for (int fd : {child.stdin_, child.stdout_, child.stderr_, child.control_, child.exit_fd_})
        if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return child;
}

void ChildProcess::terminate() const {
    if (control_ >= 0) (void)write_available(control_, "k");
}

}  // namespace ostrel::pal
