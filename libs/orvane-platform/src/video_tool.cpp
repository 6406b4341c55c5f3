/*
 * Runs an external program to its end and passes on what it prints. run_tool resolves the name
 * with find_program, builds the child's environment and spawns it, then reads both output pipes
 * until they close or cancel is set, and last waits for the exit code. All of this happens on the
 * calling thread, so the sinks run inside run_tool and a slow sink holds up the reading.
 */
#include "video_tool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "ostrel/pal/child_process.h"

extern char** environ;

namespace orvane::platform::video_tool {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    // With "/a:/b" the first pass takes 0..2 and moves on to 3; the second finds no colon, so the
    // end is clamped to 5 and start becomes 6, past the size, which ends the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(std::string(dirs.substr(start, end - start))) / name;
        if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::expected<ToolRun, std::string> run_tool(std::string_view name, std::vector<std::string> args,
                                             const std::shared_ptr<const std::atomic<bool>>& cancel,
                                             const ToolSinks& sinks, std::span<const std::string> env) {
    auto program = find_program(name);
    if (!program) return std::unexpected(std::string(name) + " is not installed");
    std::error_code no_cwd;
    const fs::path cwd = fs::current_path(no_cwd);
    ostrel::pal::ChildSpec launch{*program, std::move(args), {}, no_cwd ? std::string("/") : cwd.string()};
    // Compares names up to the equals sign only: an own "LANG=C" drops the inherited "LANG=de_DE"
    // but leaves "LANGUAGE=de" alone.
    const auto replaced = [&](std::string_view entry) {
        const auto name_end = entry.find('=');
        return std::ranges::any_of(env, [&](const std::string& own) {
            return own.compare(0, own.find('='), entry.substr(0, name_end)) == 0;
        });
    };
    for (char** e = environ; e && *e; ++e)
        if (!replaced(*e)) launch.env.emplace_back(*e);
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    auto child = ostrel::pal::ChildProcess::spawn(launch);
    if (!child) return std::unexpected(to_string(child.error()));
    ToolRun run;
    // Taking the descriptors makes this function their owner, so each is closed here. Stdin is
    // closed at once, so a tool that reads it gets end of file instead of waiting.
    const int out = child->take_stdout(), err = child->take_stderr();
    ::close(child->take_stdin());
    bool out_open = true, err_open = true;
    std::string pending;
    std::array<char, 65536> buffer{};
    while (out_open || err_open) {
        if (cancel && cancel->load()) {
            child->terminate();
            break;
        }
        // A negative descriptor is ignored by poll and gets no events, which is how a pipe that
        // has closed drops out. The 100 ms limit bounds how long a silent tool can delay the look
        // at cancel.
        pollfd fds[2] = {{out_open ? out : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0}};
        ::poll(fds, 2, 100);
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            const auto n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            if (n < 0) continue;
            if (i == 1) {
                // Text past the limit is still read and dropped, since a child blocked on a full
                // pipe would never end.
                if (run.err.size() < 16384) run.err.append(buffer.data(), std::size_t(n));
                continue;
            }
            if (sinks.bytes) {
                sinks.bytes(std::span<const char>(buffer.data(), std::size_t(n)));
                continue;
            }
            pending.append(buffer.data(), std::size_t(n));
            // A read can stop in the middle of a line: "a=1\nb" delivers "a=1" and keeps "b" until
            // more arrives.
            for (std::size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1)) {
                if (sinks.line) sinks.line(std::string_view(pending).substr(0, at));
                if (run.out.size() < (1u << 20)) run.out.append(pending, 0, at + 1);
            }
        }
    }
    ::close(out);
    ::close(err);
    for (;;) {
        // An error ends the wait with no exit code; an empty value means the child is still
        // running.
        auto ended = child->poll_exit();
        if (!ended) break;
        if (*ended) {
            run.exit_code = (*ended)->code;
            break;
        }
        // Without an exit descriptor poll gets zero entries and is just a 50 ms sleep.
        pollfd fd{child->exit_fd(), POLLIN, 0};
        ::poll(&fd, child->exit_fd() >= 0 ? 1 : 0, 50);
    }
    return run;
}

std::string first_line(std::string_view text) {
    const auto end = text.find('\n');
    return std::string(text.substr(0, end));
}

}  // namespace orvane::platform::video_tool
