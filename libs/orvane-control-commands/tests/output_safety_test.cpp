// What the command line does with an output it cannot write, an endpoint file
// that is not what it should be, and host texts that carry control codes.
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"
#include "orvane/control/command_line.h"
#include "orvane/control/endpoint.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::control {
namespace {

using Args = std::vector<std::string>;
using ostrel::testing::TempDir;

// What is left to check when standard output goes to the full device: the exit code and the error
// text.
struct FullOutcome {
    std::optional<std::int32_t> code;
    std::string err;
};

// Runs the entry with standard output on /dev/full, where every write fails.
FullOutcome run_into_full_device(const std::filesystem::path& data_dir, Args args) {
    // Text still buffered from earlier would otherwise be written to the full device and fail
    // there before the command has printed anything.
    std::cout.flush();
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(full, 0);
    // Keeps a second descriptor for the real standard output, so that it can be put back after the
    // run.
    const int saved = ::dup(1);
    ::dup2(full, 1);
    ::close(full);
    ::testing::internal::CaptureStderr();
    FullOutcome o;
    o.code = run_command_line(data_dir, std::move(args));
    o.err = ::testing::internal::GetCapturedStderr();
    // A failed write leaves the error state set on std::cout, which is shared by the whole
    // process: without this, later output through it would be dropped.
    std::cout.clear();
    ::dup2(saved, 1);
    ::close(saved);
    return o;
}

TEST(OutputSafety, AnOutputThatCannotBeWrittenIsAFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    test_support::FakeHost host(dir.path());
    // Covers JSON and readable output, lists with and without rows, and commands whose result is
    // null. Even those print something, so for them too a failed write must end in a failure.
    const struct {
        Args args;
        std::string result;
    } cases[] = {
        {{"doctor", "--json"}, R"({"platform":"linux"})"}, {{"doctor"}, R"({"platform":"linux"})"},
        {{"windows"}, R"([{"id":"w1","title":"T"}])"},     {{"windows"}, "[]"},
        {{"browser", "tabs"}, R"([{"tab_id":"t"}])"},      {{"browser", "eval", "--js", "1"}, "2"},
        {{"browser", "activate", "--json"}, "null"},       {{"browser", "network", "enable"}, "null"},
    };
    for (const auto& c : cases) {
        host.reply_result(c.result);
        // The first entry stands for the program name, as in argv.
        Args args{"ostrel", "--cli"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto o = run_into_full_device(host.data_dir(), args);
        EXPECT_EQ(o.code, 10) << c.args[0];
        // The comparison is exact: one error line and nothing else, although the host itself
        // answered with success.
        EXPECT_EQ(o.err, "Error: failed to write to standard output\n") << c.args[0];
    }
}

// Gives each test a running fake host and an existing control folder, in which the test puts
// whatever it wants at the endpoint path.
class EndpointFile : public ::testing::Test {
protected:
    std::filesystem::path control() const { return control_dir(host.data_dir()); }
    std::filesystem::path endpoint() const { return endpoint_file_path(control()); }
    // The fake host derives its pipe name from this folder but does not create it.
    void SetUp() override { std::filesystem::create_directories(control()); }

    TempDir dir;
    // Must stay declared after dir: it is built from the folder's path, and it is destroyed first,
    // so its thread has ended and its listener is closed before the folder goes.
    test_support::FakeHost host{dir.path()};
};

TEST_F(EndpointFile, WhatIsNotAPlainSmallFileGivesTheDefaultName) {
    // Number 0 is also the one the fake host listens on, which the end of this test relies on.
    const std::string fallback = control_pipe_name(control(), 0);

    ASSERT_EQ(::mkfifo(endpoint().c_str(), 0600), 0);  // opened blocking, this would hang every command
    EXPECT_EQ(find_control_pipe_name(control()), fallback);
    std::filesystem::remove(endpoint());

    // The link's target is a plain small file with a usable name, so the link itself is the only
    // reason left to refuse it.
    ostrel::testing::write_file(dir / "elsewhere", "\\\\.\\pipe\\elsewhere");
    std::filesystem::create_symlink(dir / "elsewhere", endpoint());
    EXPECT_EQ(find_control_pipe_name(control()), fallback) << "a link is not followed";
    std::filesystem::remove(endpoint());

    std::filesystem::create_directory(endpoint());
    EXPECT_EQ(find_control_pipe_name(control()), fallback);
    std::filesystem::remove(endpoint());

    // A huge file is not read into the pipe name (and so into an error line).
    {
        const int fd = ::open(endpoint().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the size to 64 MiB (64 shifted left by 20 bits) without writing any data, so the
        // test stays fast.
        ASSERT_EQ(::ftruncate(fd, 64LL << 20), 0);
        ::close(fd);
    }
    EXPECT_EQ(find_control_pipe_name(control()), fallback);

    // With the default name the command reaches the fake host.
    std::filesystem::remove(endpoint());
    // The pipe is put back so that a whole command, not just the lookup, is shown to get past it.
    ASSERT_EQ(::mkfifo(endpoint().c_str(), 0600), 0);
    host.reply_result(R"({"platform":"linux"})");
    const auto o = test_support::run_captured(host.data_dir(), {"ostrel", "doctor", "--json"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\"platform\":\"linux\"}\n");
}

TEST_F(EndpointFile, HostTextsReachTheTerminalWithoutControlCodes) {
    // The name holds an escape byte and leads to no listener, so the command fails and has to
    // print it.
    ostrel::testing::write_file(endpoint(), "\\\\.\\pipe\\no\x1b[2Jhost");
    auto o = test_support::run_captured(host.data_dir(), {"ostrel", "windows"});
    EXPECT_EQ(o.code, 10);
    // Only the start is compared, because the cause in the brackets is the system's text. The
    // escape byte is gone and the printable "[2J" after it stays.
    EXPECT_EQ(o.err.rfind("Error: failed to reach the control socket at \\\\.\\pipe\\no[2Jhost (", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos);
    // Without the file the default name applies again and the next commands reach the fake host.
    std::filesystem::remove(endpoint());

    // The id and title carry escape, bell and carriage return. The expected row pads "w1" by its
    // cleaned length, so the columns still line up with the heading.
    host.reply_result(R"([{"id":"w\u001b1","title":"Ti\u001b]0;owned\u0007tle\r","width":1,"height":2}])");
    o = test_support::run_captured(host.data_dir(), {"ostrel", "windows"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "ID            FOCUS  MAIN   VISIBLE  SIZE       TITLE\n"
              "w1            no     no     no       1x2        Ti]0;ownedtle\n");

    host.reply_result(R"({"platform":"li\u001bnux","coordinate_spaces":{"window":"p\rx"}})");
    o = test_support::run_captured(host.data_dir(), {"ostrel", "doctor"});
    // The first two lines take 19 and 16 characters, so 40 characters reach five letters into the
    // third line.
    EXPECT_EQ(o.out.substr(0, 40), "platform     linux\ncoordinates  px\nwindo");

    // U+009B is a control code above the ASCII range, two bytes long in UTF-8, and it must be
    // dropped as one character. The exit code still follows from "not_found".
    host.reply(R"({"type":"response","id":"1","error":{"code":"not_found","message":"no \u009b31mwindow"}})"
               "\n");
    o = test_support::run_captured(host.data_dir(), {"ostrel", "doctor"});
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.err, "Error: app.doctor failed (not_found): no 31mwindow\n");
}

}  // namespace
}  // namespace orvane::control
