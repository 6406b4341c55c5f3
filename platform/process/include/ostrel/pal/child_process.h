#pragma once
// A child process the host starts and ends itself: its own process group, a
// parent-death signal, and three pipes whose host ends are non-blocking.
//
// Every fork happens on one long-lived launcher thread, because the
// parent-death signal follows the thread that forked. The leader stays
// unreaped until the group has been killed, so the group id cannot be reused
// under us; dropping a ChildProcess kills the group and hands the leader to
// the process's child watcher. A grandchild that calls setsid leaves the
// group and is not ended with it.
//
// Threads: spawn from any thread (it waits for the launcher); one object is
// used by one thread at a time, except terminate(), which any thread may call.
#include <sys/types.h>

#include <cstdint>
#include <utility>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pal {

struct ChildSpec {
    std::string program;            // absolute path of the file to execute
    std::vector<std::string> args;  // after argv[0] (which is `program`)
    std::vector<std::string> env;   // the whole environment, "NAME=value"
    std::string cwd;
};

// How a child ended: an exit code, or the name of the signal that ended it
// ("SIGKILL").
struct ChildExit {
    std::optional<int> code;
    std::optional<std::string> signal;
};

struct ChildProcessError {
    enum class Kind : std::uint8_t {
        NulByte,  // "nul byte found in provided data" (a NUL inside an argument, variable or path)
        System,   // "{program}: {strerror}" from spawn; the system's text from poll_exit
    };
    Kind kind = Kind::System;
    std::string text;
    friend bool operator==(const ChildProcessError&, const ChildProcessError&) = default;
};
inline const std::string& to_string(const ChildProcessError& error) { return error.text; }

class ChildProcess {
public:
    // Starts `launch`. Errors: NulByte, or System when a pipe, the fork, the
    // working folder or exec fails.
    static std::expected<ChildProcess, ChildProcessError> spawn(const ChildSpec& launch);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The host ends of the pipes (non-blocking, close-on-exec); each can be
    // taken once, -1 afterwards.
    int take_stdin() { return std::exchange(stdin_, -1); }
    int take_stdout() { return std::exchange(stdout_, -1); }
    int take_stderr() { return std::exchange(stderr_, -1); }
    // A process descriptor that turns readable when the leader ends; -1 when
    // the system has none. Owned by this object.
    int pidfd() const { return pidfd_; }

    // The exit of an ended leader, without reaping it; none while it runs.
    // Error: System with the system's text when the wait fails.
    std::expected<std::optional<ChildExit>, ChildProcessError> poll_exit() const;

    // SIGKILL to the whole group while the leader is unreaped.
    void terminate() const;

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int pidfd_ = -1;
};

// Writes what `fd` (non-blocking) takes now, with SIGPIPE blocked on this
// thread so a closed reader gives EPIPE. Gives the bytes written, or errno
// (EAGAIN when nothing fit).
std::expected<std::size_t, int> write_available(int fd, std::string_view bytes);

// "SIGKILL", "SIGTERM", ...; "signal {n}" for one without a name.
std::string signal_name(int signal);

}  // namespace ostrel::pal
