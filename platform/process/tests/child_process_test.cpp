#include "ostrel/pal/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ostrel::pal {
namespace {

ChildSpec shell(std::string script) {
    return ChildSpec{"/bin/sh", {"-c", std::move(script)}, {"PATH=/usr/bin:/bin"}, "/"};
}

// Reads `fd` (non-blocking) until end of stream.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) return text;
    }
}

ChildExit wait_exit(const ChildProcess& child) {
    pollfd p{child.exit_fd(), POLLIN, 0};
    ::poll(&p, 1, -1);
    auto exit = child.poll_exit();
    return exit && *exit ? **exit : ChildExit{};
}

TEST(ChildProcessTest, RunsInItsFolderWithItsEnvironmentAndPipes) {
    auto launch = shell("read line; echo \"$line $MARK $(pwd)\"; echo oops >&2; exit 3");
    launch.env.push_back("MARK=m1");
    launch.cwd = "/tmp";
    auto child = ChildProcess::spawn(launch);
    ASSERT_TRUE(child) << to_string(child.error());
    ASSERT_GE(child->exit_fd(), 0);
    const int in = child->take_stdin();
    ASSERT_EQ(::write(in, "hi\n", 3), 3);
    ::close(in);
    const int out = child->take_stdout();
    const int err = child->take_stderr();
    EXPECT_EQ(read_all(out), "hi m1 /tmp\n");
    EXPECT_EQ(read_all(err), "oops\n");
    ::close(out);
    ::close(err);
    const ChildExit exit = wait_exit(*child);
    EXPECT_EQ(exit.code, 3);
    EXPECT_EQ(exit.signal, std::nullopt);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());  // the unreaped program keeps its group
}

TEST(ChildProcessTest, RefusesWhatCannotStart) {
    using Kind = ostrel::pal::ChildProcessError::Kind;
    const std::pair<ChildSpec, ostrel::pal::ChildProcessError> cases[] = {
        {ChildSpec{"/nonexistent/agent", {}, {}, "/"}, {Kind::System, "/nonexistent/agent: No such file or directory"}},
        {ChildSpec{"/bin/sh", {}, {}, "/nonexistent-folder"}, {Kind::System, "/bin/sh: No such file or directory"}},
        {ChildSpec{"/bin/sh", {std::string("a\0b", 3)}, {}, "/"}, {Kind::NulByte, "nul byte found in provided data"}},
        {ChildSpec{"/bin/sh", {}, {std::string("A=\0", 3)}, "/"}, {Kind::NulByte, "nul byte found in provided data"}},
    };
    for (const auto& [launch, error] : cases) {
        auto child = ChildProcess::spawn(launch);
        ASSERT_FALSE(child) << launch.program;
        EXPECT_EQ(child.error(), error) << launch.program << " " << launch.cwd;
    }
}

// The first line of `fd` (non-blocking).
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) line.push_back(c);
        if (n == 0) break;
    }
    return line;
}

// Whether `pid` still exists: the keeper reaps what it kills, so a killed
// process disappears. Waits for that, as the keeper kills asynchronously.
bool ends(pid_t pid) {
    for (int i = 0; i < 3000 && ::kill(pid, 0) == 0; ++i) ::usleep(10'000);
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(ChildProcessTest, TerminateKillsTheGroupIncludingGrandchildren) {
    auto child = ChildProcess::spawn(shell("sleep 600 & echo $!; wait"));
    ASSERT_TRUE(child) << to_string(child.error());
    const int out = child->take_stdout();
    const pid_t grandchild = std::stoi(read_line(out));
    ASSERT_EQ(::kill(grandchild, 0), 0);
    child->terminate();
    const ChildExit exit = wait_exit(*child);
    EXPECT_EQ(exit.code, std::nullopt);
    EXPECT_EQ(exit.signal, "SIGKILL");
    EXPECT_EQ(read_all(out), "");  // every writer of the pipe is gone
    EXPECT_TRUE(ends(grandchild));
    ::close(out);
}

// A descendant that leaves the group with setsid, whether its parents still
// run or have ended, is ended with the program: on terminate() and on drop.
TEST(ChildProcessTest, DescendantsThatCallSetsidEndWithTheProgram) {
    struct Case {
        const char* script;
        bool terminate;
    };
    const Case cases[] = {
        // The grandchild's parent waits; the program waits.
        {"sh -c 'setsid sh -c \"echo \\$\\$; exec sleep 600\" & wait' & wait", true},
        // Its parent and the program have ended: the grandchild is an orphan.
        {"sh -c 'setsid sh -c \"echo \\$\\$; exec sleep 600 >/dev/null\" &'; exit 0", false},
        {"sh -c 'setsid sh -c \"echo \\$\\$; exec sleep 600 >/dev/null\" &'; read line", true},
    };
    for (const auto& [script, terminate] : cases) {
        pid_t grandchild = -1;
        {
            auto child = ChildProcess::spawn(shell(script));
            ASSERT_TRUE(child) << to_string(child.error());
            const int out = child->take_stdout();
            grandchild = std::stoi(read_line(out));
            ::close(out);
            ASSERT_EQ(::kill(grandchild, 0), 0) << script;
            ASSERT_NE(::getsid(grandchild), ::getsid(child->pid())) << script;
            if (terminate) {
                child->terminate();
                wait_exit(*child);
            }
        }
        EXPECT_TRUE(ends(grandchild)) << script << (terminate ? " (terminate)" : " (drop)");
    }
}

// Run as its own process by the next test: a host that ends without
// dropping its child.
TEST(ChildProcessTest, HostStandIn) {
    if (!std::getenv("OSTREL_PROCESS_TEST_HOST")) GTEST_SKIP() << "run by TheTreeEndsWhenTheHostProcessEnds";
    auto child = ChildProcess::spawn(shell("setsid sh -c 'echo $$; exec sleep 600 >/dev/null' & wait"));
    if (!child) ::_exit(1);
    const std::string line = read_line(child->take_stdout());
    (void)!::write(1, line.data(), line.size());
    ::_exit(0);
}

// Runs this test program with only the stand-in `test`, with `variable` set
// to `value`: what it wrote to its standard output, and its wait status.
std::pair<std::string, int> run_stand_in(const char* test, const char* variable, const char* value) {
    int report[2];
    if (::pipe(report) != 0) return {"no pipe", -1};
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {"no /proc/self/exe", -1};
    const std::string filter = std::string("--gtest_filter=ChildProcessTest.") + test;
    const pid_t host = ::fork();
    if (host < 0) return {"no fork", -1};
    if (host == 0) {
        ::dup2(report[1], 1);
        ::setenv(variable, value, 1);
        ::execl(self, self, filter.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(host, &status, 0);
    return {text, status};
}

// The host's end closes the keeper's control pipe: the tree ends with it.
TEST(ChildProcessTest, TheTreeEndsWhenTheHostProcessEnds) {
    auto [line, status] = run_stand_in("HostStandIn", "OSTREL_PROCESS_TEST_HOST", "1");
    // The stand-in's pid line is the last of gtest's output.
    while (!line.empty() && line.back() == '\n') line.pop_back();
    const std::string last = line.substr(line.rfind('\n') + 1);
    ASSERT_FALSE(last.empty() || last.find_first_not_of("0123456789") != std::string::npos) << line;
    EXPECT_TRUE(ends(std::stoi(last)));
}

// Run by the next test: a program that starts a child and hands it over to
// the program it executes (itself, as the adopter below).
TEST(ChildProcessTest, HandOverStandIn) {
    const char* mode = std::getenv("OSTREL_PROCESS_TEST_HAND_OVER");
    if (!mode) GTEST_SKIP() << "run by AChildHandedOverAcrossAnExecIsTheExecutedProgramsOwn";
    auto child = ChildProcess::spawn(shell("echo $$; read line; echo \"got $line\"; exec sleep 600"));
    if (!child) ::_exit(1);
    const auto h = std::move(*child).hand_over();
    const std::string handed = std::to_string(h.keeper) + " " + std::to_string(h.pid) + " " +
                               std::to_string(h.stdin_fd) + " " + std::to_string(h.stdout_fd) + " " +
                               std::to_string(h.stderr_fd) + " " + std::to_string(h.control) + " " +
                               std::to_string(h.exit_fd);
    ::setenv("OSTREL_PROCESS_TEST_HANDED", handed.c_str(), 1);
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) ::_exit(1);
    ::execl(self, self, "--gtest_filter=ChildProcessTest.AdoptStandIn", nullptr);
    ::_exit(127);
}

// Executed by the stand-in above: takes the child when told to (it answers
// through its pipes), and ends without dropping it either way.
TEST(ChildProcessTest, AdoptStandIn) {
    const char* handed = std::getenv("OSTREL_PROCESS_TEST_HANDED");
    if (!handed) GTEST_SKIP() << "run by HandOverStandIn";
    ChildProcess::Handover h;
    if (std::sscanf(handed, "%d %d %d %d %d %d %d", &h.keeper, &h.pid, &h.stdin_fd, &h.stdout_fd, &h.stderr_fd,
                    &h.control, &h.exit_fd) != 7)
        ::_exit(1);
    std::string report;
    if (std::string_view(std::getenv("OSTREL_PROCESS_TEST_HAND_OVER")) == "adopt") {
        auto child = ChildProcess::adopt(h);
        const int out = child.take_stdout();
        report = read_line(out);
        const int in = child.take_stdin();
        if (::write(in, "x\n", 2) != 2) ::_exit(1);
        report += read_line(out);
        // Its descriptors are close-on-exec again.
        if ((::fcntl(in, F_GETFD) & FD_CLOEXEC) == 0 || (::fcntl(child.exit_fd(), F_GETFD) & FD_CLOEXEC) == 0)
            report += "inherited\n";
        (void)!::write(1, report.data(), report.size());
        ::_exit(0);
    }
    // Not taken: the pid line is read here all the same.
    ::fcntl(h.stdout_fd, F_SETFL, ::fcntl(h.stdout_fd, F_GETFL) | O_NONBLOCK);
    report = read_line(h.stdout_fd);
    (void)!::write(1, report.data(), report.size());
    ::_exit(0);
}

// The child's keeper, program and pipes go across the exec: the executed
// program talks to the child and, like the first, ends it by its own end,
// whether it took it or never did.
TEST(ChildProcessTest, AChildHandedOverAcrossAnExecIsTheExecutedProgramsOwn) {
    for (const std::string mode : {"adopt", "leave"}) {
        const auto [text, status] = run_stand_in("HandOverStandIn", "OSTREL_PROCESS_TEST_HAND_OVER", mode.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << ": " << text;
        // The stand-in's lines are the last of gtest's output.
        const std::size_t at = text.find_last_of("0123456789", mode == "adopt" ? text.rfind("got") : std::string::npos);
        ASSERT_NE(at, std::string::npos) << mode << ": " << text;
        const std::size_t from = text.find_last_not_of("0123456789", at) + 1;
        const int pid = std::stoi(text.substr(from, at + 1 - from));
        if (mode == "adopt") {
            EXPECT_TRUE(text.ends_with("got x\n")) << text;
        }
        EXPECT_EQ(text.find("inherited"), std::string::npos) << text;
        EXPECT_TRUE(ends(pid)) << mode;
    }
}

}  // namespace
}  // namespace ostrel::pal
