#include "ostrel/pal/child_watcher.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

pid_t start(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
    return pid;
}

// Reaped: no longer a child this process could wait for.
bool reaped(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildWatcher, OneThreadReapsEveryChildWhenItEnds) {
    ostrel::pal::reap_child_when_done(start({"/bin/true"}));  // the watcher starts here
    const auto before = thread_count();

    const pid_t lingering = start({"/bin/sleep", "0.3"});
    ostrel::pal::reap_child_when_done(lingering);
    std::vector<pid_t> quick;
    for (int i = 0; i < 20; ++i) {
        quick.push_back(start({"/bin/true"}));
        ostrel::pal::reap_child_when_done(quick.back());
    }
    EXPECT_EQ(thread_count(), before) << "no thread per child";
    for (pid_t pid : quick) EXPECT_TRUE(reaped(pid)) << "a quick child is not held up by a lingering one";
    EXPECT_TRUE(reaped(lingering));
}

// Last in this file: the watcher stays stopped for the rest of the process.
TEST(ChildWatcher, TheStopJoinsItsThreadAndASecondStopIsHarmless) {
    const pid_t child = start({"/bin/sleep", "0.2"});
    ostrel::pal::reap_child_when_done(child);
    const auto running = thread_count();
    EXPECT_TRUE(reaped(child));
    ostrel::pal::stop_child_watcher();
    EXPECT_EQ(thread_count(), running - 1);
    ostrel::pal::stop_child_watcher();
    // Handed over after the stop: left to this process, which reaps it here.
    const pid_t late = start({"/bin/true"});
    ostrel::pal::reap_child_when_done(late);
    int status = 0;
    EXPECT_EQ(::waitpid(late, &status, 0), late);
}

}  // namespace
