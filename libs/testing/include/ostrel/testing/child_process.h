#pragma once
// Starting a child process from a test: its arguments and environment are
// built before the fork (the test process may have threads), and its output
// is discarded.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

// Starts `program` with `args` (the first names it) and this process's
// environment plus the `extra` entries ("NAME=value"). Gives the child's id,
// or -1.
inline pid_t spawn_quiet(const char* program, std::vector<std::string> args, std::vector<std::string> extra = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    for (auto& e : extra) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execve(program, argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// This test binary running only `test` (its full name; a disabled test too):
// the way a test starts a child that does the work it watches.
inline pid_t spawn_this_test(std::string_view test, std::vector<std::string> extra = {}) {
    return spawn_quiet("/proc/self/exe", {"tests", "--gtest_also_run_disabled_tests", "--gtest_filter=" + std::string(test)},
                       std::move(extra));
}

}  // namespace ostrel::testing
