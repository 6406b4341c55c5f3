#pragma once
// A child process the host starts and ends itself, with everything it starts:
// its own process group, and three pipes whose host ends are non-blocking.
//
// The host forks a keeper, which forks the program. The keeper is the
// subreaper of the program's tree, so a descendant that calls setsid or whose
// parent ends stays below it; terminate() has it kill every process below it,
// and so does the host's end (the keeper's control pipe closes). The program
// stays unreaped until then, so its group id cannot be reused. Dropping a
// ChildProcess ends the tree and hands the keeper to the child watcher. Every
// fork happens on one long-lived launcher thread.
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
    // A descriptor that turns readable when the program has ended. Owned by
    // this object.
    int exit_fd() const { return exit_fd_; }

    // The exit of the ended program; none while it runs. Error: System with
    // the system's text when the keeper's report cannot be read.
    std::expected<std::optional<ChildExit>, ChildProcessError> poll_exit() const;

    // SIGKILL to the program and every process below it, asynchronously.
    void terminate() const;

    // What a child is held by, for the program this process executes next.
    struct Handover {
        pid_t keeper = -1, pid = -1;
        int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1, control = -1, exit_fd = -1;
    };
    // Lets go of the child without ending it: its descriptors stay open across
    // an exec (not close-on-exec), where adopt() takes them. The child then ends
    // with the program executed, as with this object, once that lets go of them.
    Handover hand_over() &&;
    // The child a program that executed this one handed over; its descriptors
    // are close-on-exec again. Ended as any other once dropped.
    static ChildProcess adopt(const Handover& handed);

private:
    ChildProcess() = default;
    pid_t keeper_ = -1;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int control_ = -1;
    int exit_fd_ = -1;
    mutable std::optional<ChildExit> exit_;
};

// Writes what `fd` (non-blocking) takes now, with SIGPIPE blocked on this
// thread so a closed reader gives EPIPE. Gives the bytes written, or errno
// (EAGAIN when nothing fit).
std::expected<std::size_t, int> write_available(int fd, std::string_view bytes);

// "SIGKILL", "SIGTERM", ...; "signal {n}" for one without a name.
std::string signal_name(int signal);

}  // namespace ostrel::pal
