/*
 * Checks that ChildWatcher reaps the children handed to it from a single thread, and what becomes
 * of children handed over once it has stopped or gone. The tests spawn real processes and look at
 * them from outside: threads are counted in /proc, and reaped and unreaped poll the kernel for a
 * child's state without changing it.
 */
#include "ostrel/pal/child_watcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// /proc/self/task holds one entry per thread, the calling one included, so the tests compare with
// a count taken beforehand.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Takes the vector by value so that the closing null can be added. posix_spawn does not search
// PATH, hence the full program paths in the callers.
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
        // WNOWAIT leaves an ended child waitable; without it this probe would reap the child
        // itself and prove nothing. The loop allows about five seconds, 500 rounds of 10 ms.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether `pid` has ended but is still this process's to wait for.
bool unreaped(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 when no child has ended yet. The zeroed si_pid tells
        // that case apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildWatcher, OneThreadReapsEveryChildWhenItEnds) {
    const auto before = thread_count();
    ostrel::pal::ChildWatcher watcher;
    EXPECT_EQ(thread_count(), before + 1);

    const pid_t lingering = start({"/bin/sleep", "0.3"});
    watcher.reap_when_done(lingering);
    std::vector<pid_t> quick;
    for (int i = 0; i < 20; ++i) {
        quick.push_back(start({"/bin/true"}));
        watcher.reap_when_done(quick.back());
    }
    EXPECT_EQ(thread_count(), before + 1) << "no thread per child";
    for (pid_t pid : quick) EXPECT_TRUE(reaped(pid)) << "a quick child is not held up by a lingering one";
    EXPECT_TRUE(reaped(lingering));
}

TEST(ChildWatcher, TheStopJoinsItsThreadAndLeavesLaterChildrenToTheProcess) {
    const auto before = thread_count();
    ostrel::pal::ChildWatcher watcher;
    const pid_t child = start({"/bin/sleep", "0.2"});
    watcher.reap_when_done(child);
    EXPECT_TRUE(reaped(child));
    watcher.stop();
    EXPECT_EQ(thread_count(), before);
    // A second stop must do no harm.
    watcher.stop();
    const pid_t late = start({"/bin/true"});
    watcher.reap_when_done(late);
    int status = 0;
    // waitpid would fail with ECHILD had the stopped watcher still taken the child.
    EXPECT_EQ(::waitpid(late, &status, 0), late);
}

// The free function reaches the first watcher built only while it lives.
TEST(ChildWatcher, ChildrenHandedOverGoToTheRegisteredWatcherUntilItIsDestroyed) {
    {
        ostrel::pal::ChildWatcher watcher;
        ostrel::pal::ChildWatcher second;
        // Stopping the second watcher must not take away the registration of the first.
        second.stop();
        const pid_t child = start({"/bin/sleep", "0.1"});
        ostrel::pal::reap_child_when_done(child);
        EXPECT_TRUE(reaped(child));
    }
    // None registered: one that has not ended is left to this process.
    const pid_t late = start({"/bin/sleep", "30"});
    ostrel::pal::reap_child_when_done(late);
    ::kill(late, SIGKILL);
    EXPECT_TRUE(unreaped(late));
    int status = 0;
    EXPECT_EQ(::waitpid(late, &status, 0), late);
}

}  // namespace
