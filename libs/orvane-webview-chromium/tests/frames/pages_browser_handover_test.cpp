// The pages' browser handed from the launcher to the host across its exec: a
// child of ours stands in for the browser, as the handover needs only its
// process and descriptors.
#include "browser_process.h"

#include <orvane/webview/pages_browser_ahead.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using orvane::webview::chromium::LaunchedProcess;

// Set by hand_pages_browser_over and removed by keep_handed_over_pages_browser, so its presence
// tells the tests whether a handover is still waiting to be read.
constexpr const char* kVariable = "OSTREL_PAGES_BROWSER";

bool open_fd(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }
// Ask this only of an open descriptor: for a closed one fcntl returns -1, which has the flag's bit
// set too.
bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

class PagesBrowserHandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart. Tests within one run share the path, so
        // TearDown has to clear it.
        root_ = fs::temp_directory_path() / ("pages-handover-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "default");
    }
    void TearDown() override {
        // A kept browser outlives the test that kept it, as it is held outside the fixture; ended
        // here, it cannot reach the next test.
        orvane::webview::end_kept_pages_browser();
        ::unsetenv(kVariable);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A child in a group of its own that waits to be ended, with our ends of
    // two pipes, as a launched browser is.
    LaunchedProcess child() {
        int commands[2], events[2];
        // Both pipes start close-on-exec, so a flag found off later was cleared by the handover.
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(events, O_CLOEXEC) != 0) return {};
        // Parent and child both call setpgid, so the group exists whichever of them runs first.
        // The child does not exec, so it keeps its own copies of all four pipe ends until it ends.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::pause();
            ::_exit(0);
        }
        ::setpgid(pid, pid);
        ::close(commands[0]);
        ::close(events[1]);
        return {pid, commands[1], events[0], root_ / "default"};
    }

    int locked_root() {
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // An flock belongs to the open file description, so a second open of the same folder
        // conflicts even within this process. That lets this function also probe whether the lock
        // is held: LOCK_NB makes it give -1 instead of waiting.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    struct Handed {
        LaunchedProcess browser;
        int lock = -1;
    };
    // A child and the profiles' lock handed over as the launcher hands its
    // browser: for ":7" with the cookie file "xauth-a", from "/bin/browser".
    Handed hand_over() {
        // Braces evaluate left to right: the child is forked before the lock is opened and so
        // holds no copy of it. A copy in the child would keep the profiles locked after our end is
        // closed.
        Handed handed{child(), locked_root()};
        // If either part failed nothing is handed over, so callers assert the pid and the lock
        // before going on.
        if (handed.browser.pid > 0 && handed.lock >= 0)
            orvane::webview::chromium::hand_pages_browser_over(handed.browser, handed.lock, ":7", root_ / "xauth-a",
                                                               "/bin/browser", root_);
        return handed;
    }

    // True only if the child was already waited for: waitpid gives 0 for one still running and the
    // pid for one that ended but was not yet reaped.
    static bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

    fs::path root_;
};

TEST_F(PagesBrowserHandoverTest, TheHostTakesTheBrowserAndLockOnceForTheirOwnProfileAndDisplay) {
    const auto [browser, lock] = hand_over();
    ASSERT_GT(browser.pid, 0);
    ASSERT_GE(lock, 0);
    ASSERT_NE(std::getenv(kVariable), nullptr);
    EXPECT_FALSE(close_on_exec(browser.command_fd)) << "its descriptors go across the exec";

    // No exec happens here: the same process plays the host, and the descriptor flags show what
    // would have crossed.
    orvane::webview::keep_handed_over_pages_browser();
    EXPECT_EQ(std::getenv(kVariable), nullptr);
    EXPECT_TRUE(close_on_exec(browser.command_fd) && close_on_exec(browser.event_fd) && close_on_exec(lock));

    // Asking for another root gives -1 and leaves the lock in place for the right one, which the
    // next call takes.
    EXPECT_EQ(orvane::webview::take_handed_profiles_lock(root_ / "other"), -1);
    const int taken_lock = orvane::webview::take_handed_profiles_lock(root_);
    EXPECT_EQ(taken_lock, lock);
    EXPECT_EQ(locked_root(), -1) << "the profiles stay locked";
    EXPECT_EQ(orvane::webview::take_handed_profiles_lock(root_), -1);

    const auto taken = orvane::webview::chromium::take_kept_pages_browser(root_ / "default", "/bin/browser", ":7",
                                                                          root_ / "xauth-a");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pid, browser.pid);
    EXPECT_EQ(taken->command_fd, browser.command_fd);
    EXPECT_EQ(taken->event_fd, browser.event_fd);
    EXPECT_EQ(::kill(browser.pid, 0), 0) << "a taken browser runs on";
    EXPECT_FALSE(orvane::webview::chromium::take_kept_pages_browser(root_ / "default", "/bin/browser", ":7",
                                                                    root_ / "xauth-a"))
        << "taken once";

    // Once taken, the browser, its pipe ends and the lock belong to the caller, so the test ends
    // and reaps the child itself.
    orvane::webview::chromium::kill_browser_group(browser.pid);
    ::waitpid(browser.pid, nullptr, 0);
    ::close(taken->command_fd);
    ::close(taken->event_fd);
    ::close(taken_lock);
}

TEST_F(PagesBrowserHandoverTest, ABrowserStartedForAnotherDisplayProfileOrProgramIsEnded) {
    struct Case {
        const char* what;
        fs::path folder;
        fs::path executable;
        std::string display;
        fs::path authority;
    };
    // Each row differs from what hand_over gives in exactly one value; the second keeps ":7" and
    // changes only the cookie file.
    const Case cases[] = {
        {"another display", root_ / "default", "/bin/browser", ":8", root_ / "xauth-a"},
        {"another server on the same number", root_ / "default", "/bin/browser", ":7", root_ / "xauth-b"},
        {"another profile", root_ / "browser", "/bin/browser", ":7", root_ / "xauth-a"},
        {"another program", root_ / "default", "/bin/other", ":7", root_ / "xauth-a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [browser, lock] = hand_over();
        ASSERT_GT(browser.pid, 0);
        ASSERT_GE(lock, 0);
        orvane::webview::keep_handed_over_pages_browser();
        // The refused take is itself what ends the browser: no other call comes between it and the
        // checks below.
        EXPECT_FALSE(
            orvane::webview::chromium::take_kept_pages_browser(c.folder, c.executable, c.display, c.authority));
        EXPECT_TRUE(reaped(browser.pid)) << "ended and reaped";
        EXPECT_FALSE(open_fd(browser.command_fd) || open_fd(browser.event_fd));
        // Its lock is left to the host, which holds the profiles itself.
        const int left = orvane::webview::take_handed_profiles_lock(root_);
        EXPECT_EQ(left, lock);
        ::close(left);
    }
}

TEST_F(PagesBrowserHandoverTest, ARunThatShowsNoPagesEndsTheBrowser) {
    const auto [browser, lock] = hand_over();
    ASSERT_GT(browser.pid, 0);
    ASSERT_GE(lock, 0);
    orvane::webview::keep_handed_over_pages_browser();
    orvane::webview::end_kept_pages_browser();
    EXPECT_TRUE(reaped(browser.pid));
    EXPECT_FALSE(orvane::webview::chromium::take_kept_pages_browser(root_ / "default", "/bin/browser", ":7",
                                                                    root_ / "xauth-a"));
}

// The variable comes from the environment: a value that names no browser
// child of ours has nothing of ours ended or closed.
TEST_F(PagesBrowserHandoverTest, AValueNamingNoChildOfOursIsIgnored) {
    // Real open descriptors, so that closing any number named in a value would show in the check
    // at the end of each round.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const int lock = locked_root();
    ASSERT_GE(lock, 0);
    const std::string tail = "\n:7\n" + (root_ / "xauth-a").string() + "\n/bin/browser\n" + root_.string();
    // The value's first line is the pid, command, event and lock descriptors, such as "1 12 11
    // 13"; display, cookie file, program and profiles root follow, one to a line.
    const std::string fds = " " + std::to_string(pipe_fds[1]) + " " + std::to_string(pipe_fds[0]) + " " +
                            std::to_string(lock);
    const std::string values[] = {
        std::to_string(::getppid()) + fds + tail,  // not our child
        std::to_string(::getpid()) + fds + tail,   // ourselves
        "1" + fds + tail,
        "garbage",
        std::to_string(::getppid()) + fds,  // cut short
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.substr(0, 40));
        ::setenv(kVariable, value.c_str(), 1);
        orvane::webview::keep_handed_over_pages_browser();
        EXPECT_EQ(std::getenv(kVariable), nullptr);
        EXPECT_EQ(orvane::webview::take_handed_profiles_lock(root_), -1);
        EXPECT_FALSE(orvane::webview::chromium::take_kept_pages_browser(root_ / "default", "/bin/browser", ":7",
                                                                        root_ / "xauth-a"));
        // The same three descriptors serve every value, so they must survive each round.
        EXPECT_TRUE(open_fd(pipe_fds[0]) && open_fd(pipe_fds[1]) && open_fd(lock));
    }
    // Signal 0 sends nothing and only asks whether the parent, named in two of the values, still
    // exists.
    EXPECT_EQ(::kill(::getppid(), 0), 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(lock);
}

}  // namespace
