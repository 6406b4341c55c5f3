#pragma once
// Starting a desktop opener: an argument vector (argv[0] looked up on PATH),
// never a shell, with standard input and output on /dev/null.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <expected>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::pal::detail {

// posix_spawnp with nothing of the caller's signal mask: a thread started
// while the host held its quit signals still holds them.
inline int spawn_unmasked(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                          char* const* argv) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = ::posix_spawnp(pid, program, actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// The child's pid, or the system's error text.
inline std::expected<pid_t, std::string> spawn_opener(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(std::string("no program"));
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = spawn_unmasked(&pid, argv[0], &actions, argv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    return pid;
}

}  // namespace ostrel::pal::detail
