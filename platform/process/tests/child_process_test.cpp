#include "ostrel/pal/child_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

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
    pollfd p{child.pidfd(), POLLIN, 0};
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
    ASSERT_GE(child->pidfd(), 0);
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
    EXPECT_EQ(::getpgid(child->pid()), child->pid());  // unreaped leader keeps its group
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

TEST(ChildProcessTest, TerminateKillsTheGroupIncludingGrandchildren) {
    auto child = ChildProcess::spawn(shell("sleep 600 & echo $!; wait"));
    ASSERT_TRUE(child) << to_string(child.error());
    const int out = child->take_stdout();
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd p{out, POLLIN, 0};
        ::poll(&p, 1, -1);
        if (::read(out, &c, 1) == 1) line.push_back(c);
    }
    const pid_t grandchild = std::stoi(line);
    ASSERT_EQ(::kill(grandchild, 0), 0);
    child->terminate();
    const ChildExit exit = wait_exit(*child);
    EXPECT_EQ(exit.code, std::nullopt);
    EXPECT_EQ(exit.signal, "SIGKILL");
    // The grandchild was reparented; once killed it goes away or stays a zombie.
    EXPECT_EQ(read_all(out), "");  // every writer of the pipe is gone
    ::close(out);
}

}  // namespace
}  // namespace ostrel::pal
