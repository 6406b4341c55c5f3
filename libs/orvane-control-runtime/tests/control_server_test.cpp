#include "orvane/control_runtime/control_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/control/endpoint.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/pal/local_socket.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/resident_memory.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/write_access.h"

namespace orvane::control_runtime {
namespace {

using control::Json;
using ostrel::testing::TempDir;

std::string answer_to(std::string_view line) {
    return control::write_control_message(control::ControlMessage(control_session_gate(line))).value();
}

TEST(ControlGate, HandsRequestsToTheRouterAndRefusesTheRest) {
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {R"({"type":"request","id":"9","method":"app.windows","params":null})",
         R"({"type":"response","id":"9","result":[]})"},
        {R"({"type":"request","id":"2","method":"app.mouse","params":{}})",
         R"({"type":"response","id":"2","error":{"code":"unsupported","message":"app.mouse is not available in this build"}})"},
        {R"({"type":"request","id":"3","method":"browser.tabs"})",
         R"({"type":"response","id":"3","error":{"code":"unsupported","message":"browser.tabs is not available in this build"}})"},
        {R"({"type":"request","id":"4","method":"echo","params":[1.0,{"b":2,"a":1}]})",
         R"({"type":"response","id":"4","result":[1.0,{"b":2,"a":1}]})"},
        {R"({"type":"request","id":"5","method":"desktop.click"})",
         R"({"type":"response","id":"5","error":{"code":"unknown_method","message":"unknown method: desktop.click"}})"},
        {R"({"type":"response","id":"1","result":1})",
         R"({"type":"response","id":"","error":{"code":"unsupported","message":"the control socket takes requests"}})"},
        {R"(hello)",
         R"({"type":"response","id":"","error":{"code":"bad_request","message":"expected value at line 1 column 1"}})"},
        {R"({"type":"request","method":"app.windows"})",
         R"({"type":"response","id":"","error":{"code":"bad_request","message":"missing field `id` at line 1 column 41"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_to(c.line), c.answer) << c.line;

    const auto doctor = control_session_gate(R"({"type":"request","id":"1","method":"app.doctor"})");
    ASSERT_TRUE(doctor.result);
    const Json& report = doctor.result->get();
    EXPECT_EQ(report.at("platform"), "linux");
    EXPECT_EQ(report.at("/coordinate_spaces/window"_json_pointer), "window_content_pixels");
    for (const char* name : {"windows", "screenshot", "mouse", "keyboard", "keyboard_modifiers"})
        EXPECT_EQ(report.at("capabilities").at(name).at("supported"), false) << name;
}

class ControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "runtime");
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    }
    std::filesystem::path data_dir() const { return dir / "data"; }
    std::filesystem::path control() const { return control::control_dir(data_dir()); }
    std::string endpoint() const { return ostrel::testing::read_file(control::endpoint_file_path(control())); }

    // A raw connection to the server the endpoint file names.
    int connect_raw() {
        auto path = ostrel::pal::local_socket_path(endpoint(), ostrel::pal::local_socket_dir());
        EXPECT_TRUE(path.has_value());
        auto fd = ostrel::pal::connect_local_socket(*path);
        EXPECT_TRUE(fd.has_value());
        return fd.value_or(-1);
    }
    // Reads `lines` answer lines, or what comes until the server closes.
    static std::string read_lines(int fd, int lines) {
        std::string out;
        char c;
        while (lines > 0 && ::read(fd, &c, 1) == 1) {
            out += c;
            if (c == '\n') --lines;
        }
        return out;
    }

    TempDir dir;
};

TEST_F(ControlServer, NeedsItsFolderAndAParent) {
    EXPECT_EQ(install_control_server(true).error(), "control socket is not installed");
    EXPECT_EQ(install_control_server(false).error(), "control socket is not installed");
    EXPECT_EQ(publish_command_locator("app_state").error(), "app state directory has no parent");
}

TEST_F(ControlServer, ServesTheCommandLineClient) {
    ASSERT_TRUE(publish_command_locator(data_dir() / "app_state").has_value());
    const auto first_name = control::control_pipe_name(control(), 0);
    EXPECT_EQ(endpoint(), first_name);
    EXPECT_EQ(control::find_control_pipe_name(control()), first_name);

    const control::ControlClient client(first_name);
    const auto windows = client.round_trip("app.windows", std::nullopt);
    ASSERT_TRUE(windows.has_value()) << windows.error().message;
    EXPECT_EQ((*windows)->get(), Json::array());
    EXPECT_EQ(client.round_trip("app.keyboard", std::nullopt).error().message,
              "app.keyboard failed (unsupported): app.keyboard is not available in this build");

    // Installing again keeps the running server.
    ASSERT_TRUE(install_control_server(true).has_value());
    EXPECT_EQ(endpoint(), first_name);
    EXPECT_TRUE(client.round_trip("app.windows", std::nullopt).has_value());
}

TEST_F(ControlServer, FramesLinesAsTheyCome) {
    ASSERT_TRUE(publish_command_locator(data_dir() / "app_state").has_value());
    const int fd = connect_raw();
    // Two requests in one write, a CRLF line, a blank line that gets no answer,
    // then a line that is not a message: the connection stays open after it.
    ASSERT_TRUE(ostrel::pal::send_all(fd, R"({"type":"request","id":"a","method":"app.windows"})" "\n"
                                          R"({"type":"request","id":"b","method":"app.windows"})" "\r\n"
                                          "   \n"
                                          "{\n"
                                          R"({"type":"request","id":"c","method":"app.windows"})")
                    .has_value());
    ::shutdown(fd, SHUT_WR);  // the last line has no LF: the end of the stream hands it on
    EXPECT_EQ(read_lines(fd, 5),
              R"({"type":"response","id":"a","result":[]})" "\n"
              R"({"type":"response","id":"b","result":[]})" "\n"
              R"({"type":"response","id":"","error":{"code":"bad_request","message":"EOF while parsing an object at line 1 column 1"}})" "\n"
              R"({"type":"response","id":"c","result":[]})" "\n");
    ::close(fd);

    // Bytes that are not UTF-8 end the connection unanswered.
    const int bad = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(bad, "\xff\n").has_value());
    EXPECT_EQ(read_lines(bad, 1), "");
    ::close(bad);
}

TEST_F(ControlServer, RestartGivesANewNameAndDropsOldConnections) {
    ASSERT_TRUE(publish_command_locator(data_dir() / "app_state").has_value());
    const int old = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(old, R"({"type":"request","id":"1","method":"app.windows"})" "\n").has_value());
    EXPECT_EQ(read_lines(old, 1), R"({"type":"response","id":"1","result":[]})" "\n");

    ASSERT_TRUE(install_control_server(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(control::endpoint_file_path(control())));
    EXPECT_EQ(control::ControlClient(control::control_pipe_name(control(), 0)).round_trip("app.windows", std::nullopt)
                  .error()
                  .message,
              "failed to reach the control socket at " + control::control_pipe_name(control(), 0));
    ASSERT_TRUE(install_control_server(false).has_value()) << "switching off twice is fine";

    ASSERT_TRUE(install_control_server(true).has_value());
    const auto second_name = control::control_pipe_name(control(), 1);
    EXPECT_EQ(endpoint(), second_name) << "the stop raised the generation";
    EXPECT_TRUE(control::ControlClient(second_name).round_trip("app.windows", std::nullopt).has_value());

    // The connection of the first server is closed at its next line, unanswered.
    ASSERT_TRUE(ostrel::pal::send_all(old, R"({"type":"request","id":"2","method":"app.windows"})" "\n").has_value());
    EXPECT_EQ(read_lines(old, 1), "");
    ::close(old);
}

TEST_F(ControlServer, AFailedEndpointWriteLeavesNoServer) {
    for (int n = 0; n < 256; ++n)
        ostrel::testing::write_file(control() / fmt::format("tmp-{}-{}", ::getpid(), n), "");
    const auto published = publish_command_locator(data_dir() / "app_state");
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error(),
              "cannot reserve a temporary endpoint file for " + control::endpoint_file_path(control()).string());
    EXPECT_FALSE(control::ControlClient(control::control_pipe_name(control(), 0))
                     .round_trip("app.windows", std::nullopt)
                     .has_value());
}

TEST_F(ControlServer, ALiveSocketOfAnotherServerIsLeftAlone) {
    // Another process's server already holds the first name.
    auto path = ostrel::pal::local_socket_path(control::control_pipe_name(control(), 0), ostrel::pal::local_socket_dir());
    ASSERT_TRUE(path.has_value());
    auto other = ostrel::pal::listen_local_socket(*path);
    ASSERT_TRUE(other.has_value());
    const auto published = publish_command_locator(data_dir() / "app_state");
    ASSERT_FALSE(published.has_value());
    EXPECT_NE(published.error().find("Address already in use"), std::string::npos) << published.error();
    EXPECT_TRUE(std::filesystem::exists(*path));
    ostrel::pal::close_local_listener(*other);
}

TEST_F(ControlServer, ALineWithoutAnEndIsRefusedAtTheLimitNotHeld) {
    ASSERT_TRUE(publish_command_locator(data_dir() / "app_state").has_value());
    // A line of exactly the limit is still read (a blank one: no answer), and
    // the connection goes on.
    const int at_limit = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(at_limit, std::string(16u * 1024u * 1024u, ' ') + "\n").has_value());
    ASSERT_TRUE(ostrel::pal::send_all(at_limit, R"({"type":"request","id":"1","method":"app.windows"})" "\n").has_value());
    EXPECT_EQ(read_lines(at_limit, 1), R"({"type":"response","id":"1","result":[]})" "\n");
    ::close(at_limit);

    ostrel::testing::reset_peak_resident_bytes();
    const std::size_t before = ostrel::testing::peak_resident_bytes();
    ASSERT_GT(before, 0u);
    const int fd = connect_raw();
    // 64 MiB without a line feed: the server answers once the line passes 16
    // MiB and closes; the rest is refused by the closed end.
    const std::string chunk(1024u * 1024u, 'a');
    std::size_t sent = 0;
    for (int i = 0; i < 64; ++i) {
        if (!ostrel::pal::send_all(fd, chunk)) break;
        sent += chunk.size();
    }
    EXPECT_LT(sent, 64u * chunk.size()) << "the server read the whole line";
    EXPECT_EQ(read_lines(fd, 1),
              R"({"type":"response","id":"","error":{"code":"bad_request","message":"request line exceeds 16777216 bytes"}})" "\n");
    ::close(fd);
    EXPECT_LT(ostrel::testing::peak_resident_bytes() - before, 40u * 1024u * 1024u);

    // The server goes on serving.
    EXPECT_TRUE(control::ControlClient(endpoint()).round_trip("app.windows", std::nullopt).has_value());
}

// A control folder that cannot be written keeps no endpoint file: the server
// stays under the name clients take without one, and they reach it.
TEST_F(ControlServer, AFolderThatCannotBeWrittenStillServesUnderTheFirstName) {
    log::testing::LogCapture logs;
    std::filesystem::create_directories(data_dir());
    ostrel::testing::without_write_access(
        data_dir(),
        [&] {
            const auto published = publish_command_locator(data_dir() / "app_state");
            ASSERT_TRUE(published.has_value()) << published.error();
            EXPECT_FALSE(std::filesystem::exists(control::endpoint_file_path(control())));
            const control::ControlClient client(control::find_control_pipe_name(control()));
            EXPECT_TRUE(client.round_trip("app.windows", std::nullopt).has_value());
            EXPECT_EQ(logs.count_containing("control endpoint file not written"), 1u);
            EXPECT_TRUE(install_control_server(false).has_value());
        },
        {dir / "runtime"});
}

// Accepts that fail for want of descriptors are retried for as long as that
// lasts; the waiting client is served once descriptors are free again.
TEST_F(ControlServer, OutOfDescriptorsTheServerWaitsAndServesAfterwards) {
    log::testing::LogCapture logs;
    ASSERT_TRUE(publish_command_locator(data_dir() / "app_state").has_value());
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    low.rlim_cur = std::min<rlim_t>(original.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto path = ostrel::pal::local_socket_path(endpoint(), ostrel::pal::local_socket_dir());
    ASSERT_TRUE(path.has_value());
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_TRUE(errno == EMFILE) << std::strerror(errno);
    // The one free descriptor is the client's: the server has none to accept it with.
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    auto connected = ostrel::pal::connect_local_socket(*path);
    ASSERT_TRUE(connected.has_value());
    const int client = *connected;
    // A server that stopped accepting would leave the read below waiting for ever.
    const timeval patience{60, 0};
    ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);

    // More failures than would make the server give up on other errors.
    const bool starved = ostrel::testing::eventually(
        [&] { return logs.count_containing("control socket accept failed") > 20; }, std::chrono::seconds(120));
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(starved);

    ASSERT_TRUE(ostrel::pal::send_all(client, R"({"type":"request","id":"1","method":"app.windows"})" "\n").has_value());
    EXPECT_EQ(read_lines(client, 1), R"({"type":"response","id":"1","result":[]})" "\n");
    ::close(client);
    EXPECT_EQ(logs.count_containing("giving up"), 0u);
    EXPECT_TRUE(control::ControlClient(endpoint()).round_trip("app.windows", std::nullopt).has_value());
}

}  // namespace
}  // namespace orvane::control_runtime
