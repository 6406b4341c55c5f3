#include "orvane/control_runtime/control_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/control/endpoint.h"
#include "orvane/control_runtime/extra_namespaces.h"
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

class ControlSocket : public ::testing::Test {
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
    // After the folder: it ends first, as the host's does.
    std::optional<ControlServer> server{std::in_place};
};

TEST_F(ControlSocket, NeedsItsFolderAndAParent) {
    using Kind = ControlServerError::Kind;
    EXPECT_EQ(server->install(true).error(), (ControlServerError{Kind::NotInstalled, "control socket is not installed"}));
    EXPECT_EQ(server->install(false).error(), (ControlServerError{Kind::NotInstalled, "control socket is not installed"}));
    EXPECT_EQ(server->publish_command_locator("app_state", {}).error(),
              (ControlServerError{Kind::NoParent, "app state directory has no parent"}));
}

TEST_F(ControlSocket, ServesTheCommandLineClient) {
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    const auto first_name = control::control_pipe_name(control(), 0);
    EXPECT_EQ(endpoint(), first_name);
    EXPECT_EQ(control::find_control_pipe_name(control()), first_name);

    const control::ControlClient client(first_name);
    const auto echoed = client.round_trip("echo", Json::array({1, "x"}));
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message;
    EXPECT_EQ((*echoed)->get(), Json::array({1, "x"}));
    // The gate stands between the socket and the router.
    EXPECT_EQ(client.round_trip("app.keyboard", std::nullopt).error().message,
              "app.keyboard failed (not_declared): this product has no configuration to declare capabilities in");

    // Installing again keeps the running server.
    ASSERT_TRUE(server->install(true).has_value());
    EXPECT_EQ(endpoint(), first_name);
    EXPECT_TRUE(client.round_trip("echo", std::nullopt).has_value());
}

TEST_F(ControlSocket, FramesLinesAsTheyCome) {
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    const int fd = connect_raw();
    // Two requests in one write, a CRLF line, a blank line that gets no answer,
    // then a line that is not a message: the connection stays open after it.
    ASSERT_TRUE(ostrel::pal::send_all(fd, R"({"type":"request","id":"a","method":"echo","params":"a"})" "\n"
                                          R"({"type":"request","id":"b","method":"echo","params":"b"})" "\r\n"
                                          "   \n"
                                          "{\n"
                                          R"({"type":"request","id":"c","method":"echo","params":"c"})")
                    .has_value());
    ::shutdown(fd, SHUT_WR);  // the last line has no LF: the end of the stream hands it on
    EXPECT_EQ(read_lines(fd, 5),
              R"({"type":"response","id":"a","result":"a"})" "\n"
              R"({"type":"response","id":"b","result":"b"})" "\n"
              R"({"type":"response","id":"","error":{"code":"bad_request","message":"EOF while parsing an object at line 1 column 1"}})" "\n"
              R"({"type":"response","id":"c","result":"c"})" "\n");
    ::close(fd);

    // Bytes that are not UTF-8 end that connection unanswered; another one
    // opened before goes on.
    const int other = connect_raw();
    const int bad = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(bad, "\xff\n").has_value());
    EXPECT_EQ(read_lines(bad, 1), "");
    ::close(bad);
    ASSERT_TRUE(ostrel::pal::send_all(other, R"({"type":"request","id":"d","method":"echo","params":"d"})" "\n").has_value());
    EXPECT_EQ(read_lines(other, 1), R"({"type":"response","id":"d","result":"d"})" "\n");
    ::close(other);
}

HandlerResult not_utf8_namespace(std::string_view, std::optional<control::JsonValue>) {
    return HandlerOutput(control::JsonValue(Json{{"text", "ok\xff"}, {"k\xfe", 1}}));
}

TEST_F(ControlSocket, AnAnswerThatIsNotUtf8IsWrittenWithTheBytesReplaced) {
    server->routes().register_namespace("notutf8", &not_utf8_namespace);
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    const int fd = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(fd, R"({"type":"request","id":"1","method":"notutf8.x"})" "\n").has_value());
    EXPECT_EQ(read_lines(fd, 1), "{\"type\":\"response\",\"id\":\"1\",\"result\":{\"text\":\"ok\xef\xbf\xbd\","
                                 "\"k\xef\xbf\xbd\":1}}\n");
    ::close(fd);
}

// The threads serving connections, by their name.
std::size_t connection_threads() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (ostrel::testing::read_file(task.path() / "comm") == "orvane-ctl-conn\n") ++count;
    return count;
}

TEST_F(ControlSocket, ServesAtMostThirtyTwoConnectionsAndJoinsThemAtTheEnd) {
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connect_raw());
    ASSERT_TRUE(ostrel::testing::eventually([] { return connection_threads() == 32; }));
    // The 33rd and later wait in the backlog: served once one ends.
    const int waiting = idle.back();
    ASSERT_TRUE(ostrel::pal::send_all(waiting, R"({"type":"request","id":"w","method":"echo","params":"w"})" "\n").has_value());
    for (int i = 0; i < 8; ++i) ::close(idle[i]);
    EXPECT_EQ(read_lines(waiting, 1), R"({"type":"response","id":"w","result":"w"})" "\n");
    EXPECT_LE(connection_threads(), 32u);

    // Switched off: every connection is closed and its thread joined.
    ASSERT_TRUE(server->install(false).has_value());
    EXPECT_EQ(connection_threads(), 0u);
    for (std::size_t i = 8; i < idle.size(); ++i) {
        EXPECT_EQ(read_lines(idle[i], 1), "") << i;
        ::close(idle[i]);
    }
}

TEST_F(ControlSocket, StopInTheIndicatorKeepsTheServerOffUntilSwitchedOn) {
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    const control::ControlClient client(endpoint());
    ASSERT_TRUE(client.round_trip("app.windows", std::nullopt).error().message.find("not_declared") !=
                std::string::npos);
    ASSERT_TRUE(server->sessions().current_session().has_value()) << "a refused request opens a session";
    const int open = connect_raw();

    server->stop_agent_session();
    EXPECT_FALSE(server->running());
    EXPECT_FALSE(server->sessions().current_session().has_value());
    EXPECT_FALSE(std::filesystem::exists(control::endpoint_file_path(control())));
    EXPECT_EQ(read_lines(open, 1), "") << "connections of the stopped server are closed";
    ::close(open);
    EXPECT_FALSE(client.round_trip("echo", std::nullopt).has_value());
    EXPECT_FALSE(control::ControlClient(control::find_control_pipe_name(control())).round_trip("echo", std::nullopt)
                     .has_value());

    server->stop_agent_session();  // nothing runs: nothing to do
    ASSERT_TRUE(server->install(true).has_value());
    EXPECT_TRUE(control::ControlClient(endpoint()).round_trip("echo", std::nullopt).has_value());
}

TEST_F(ControlSocket, RestartGivesANewNameAndDropsOldConnections) {
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    const int old = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(old, R"({"type":"request","id":"1","method":"echo","params":"1"})" "\n").has_value());
    EXPECT_EQ(read_lines(old, 1), R"({"type":"response","id":"1","result":"1"})" "\n");

    ASSERT_TRUE(server->install(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(control::endpoint_file_path(control())));
    EXPECT_EQ(control::ControlClient(control::control_pipe_name(control(), 0))
                  .round_trip("echo", std::nullopt)
                  .error()
                  .message.rfind("failed to reach the control socket at ", 0),
              0u);
    ASSERT_TRUE(server->install(false).has_value()) << "switching off twice is fine";

    ASSERT_TRUE(server->install(true).has_value());
    const auto second_name = control::control_pipe_name(control(), 1);
    EXPECT_EQ(endpoint(), second_name) << "the stop raised the generation";
    EXPECT_TRUE(control::ControlClient(second_name).round_trip("echo", std::nullopt).has_value());

    // The connection of the first server was closed with it.
    EXPECT_EQ(read_lines(old, 1), "");
    ::close(old);
}

TEST_F(ControlSocket, AFailedEndpointWriteLeavesNoServer) {
    for (int n = 0; n < 256; ++n)
        ostrel::testing::write_file(control() / fmt::format("tmp-{}-{}", ::getpid(), n), "");
    const auto published = server->publish_command_locator(data_dir() / "app_state", {});
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error(),
              (ControlServerError{ControlServerError::Kind::EndpointFile,
                                  "cannot reserve a temporary endpoint file for " + control::endpoint_file_path(control()).string()}));
    EXPECT_FALSE(control::ControlClient(control::control_pipe_name(control(), 0))
                     .round_trip("echo", std::nullopt)
                     .has_value());
}

TEST_F(ControlSocket, ALiveSocketOfAnotherServerIsLeftAlone) {
    // Another process's server already holds the first name.
    auto path = ostrel::pal::local_socket_path(control::control_pipe_name(control(), 0), ostrel::pal::local_socket_dir());
    ASSERT_TRUE(path.has_value());
    auto other = ostrel::pal::listen_local_socket(*path);
    ASSERT_TRUE(other.has_value());
    const auto published = server->publish_command_locator(data_dir() / "app_state", {});
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error().kind, ControlServerError::Kind::Socket);
    EXPECT_NE(published.error().text.find("Address already in use"), std::string::npos) << published.error().text;
    EXPECT_TRUE(std::filesystem::exists(*path));
    // Its endpoint file too: the failed switch-on wrote none of ours.
    ostrel::testing::write_file(control::endpoint_file_path(control()), control::control_pipe_name(control(), 0));
    server.reset();
    EXPECT_TRUE(std::filesystem::exists(control::endpoint_file_path(control())));
    ostrel::pal::close_local_listener(*other);
}

// The host's free functions reach the latest server built; the first serves
// again once a second has gone, and its end removes the endpoint file.
TEST_F(ControlSocket, TheFreeFunctionsReachTheRegisteredServerUntilItEnds) {
    ASSERT_TRUE(publish_command_locator(data_dir() / "app_state", {}).has_value());
    EXPECT_TRUE(control_server_running());
    register_control_namespace("notutf8", &not_utf8_namespace);
    EXPECT_TRUE(server->routes().is_extra_namespace("notutf8"));
    {
        ControlServer second;
        second.routes().register_namespace("second", &not_utf8_namespace);
        EXPECT_TRUE(is_extra_control_namespace("second"));
        EXPECT_FALSE(is_extra_control_namespace("notutf8"));
    }
    EXPECT_FALSE(is_extra_control_namespace("second"));
    EXPECT_TRUE(is_extra_control_namespace("notutf8"));
    const control::ControlClient client(endpoint());
    EXPECT_TRUE(client.round_trip("echo", std::nullopt).has_value()) << "the second one's end left the first alone";

    const int open = connect_raw();
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(control::endpoint_file_path(control())));
    EXPECT_EQ(read_lines(open, 1), "") << "its connections are closed";
    ::close(open);
    EXPECT_FALSE(control_server_running());
    EXPECT_EQ(install_control_server(true).error().kind, ControlServerError::Kind::NotInstalled);
    EXPECT_FALSE(is_extra_control_namespace("notutf8"));
}

TEST_F(ControlSocket, ALineWithoutAnEndIsRefusedAtTheLimitNotHeld) {
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
    // A line of exactly the limit is still read (a blank one: no answer), and
    // the connection goes on.
    const int at_limit = connect_raw();
    ASSERT_TRUE(ostrel::pal::send_all(at_limit, std::string(16u * 1024u * 1024u, ' ') + "\n").has_value());
    ASSERT_TRUE(ostrel::pal::send_all(at_limit, R"({"type":"request","id":"1","method":"echo","params":"1"})" "\n").has_value());
    EXPECT_EQ(read_lines(at_limit, 1), R"({"type":"response","id":"1","result":"1"})" "\n");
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
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine keeps the line's freed buffers resident
    // The limit's room once, the test's own chunk and some slack; a buffer
    // grown by doubling reached 17, 34 or 49 MiB here, as the allocator placed it.
    // The kernel's high-water mark may read below the one read before (its
    // count is taken lazily): that is no growth, not a wrap past zero.
    const std::size_t after = ostrel::testing::peak_resident_bytes();
    EXPECT_LT(after > before ? after - before : 0u, 24u * 1024u * 1024u) << "peak " << after << " from " << before;
#endif

    // The server goes on serving.
    EXPECT_TRUE(control::ControlClient(endpoint()).round_trip("echo", std::nullopt).has_value());
}

// A control folder that cannot be written keeps no endpoint file: the server
// stays under the name clients take without one, and they reach it.
TEST_F(ControlSocket, AFolderThatCannotBeWrittenStillServesUnderTheFirstName) {
    log::testing::LogCapture logs;
    std::filesystem::create_directories(data_dir());
    ostrel::testing::without_write_access(
        data_dir(),
        [&] {
            const auto published = server->publish_command_locator(data_dir() / "app_state", {});
            ASSERT_TRUE(published.has_value()) << published.error().text;
            EXPECT_FALSE(std::filesystem::exists(control::endpoint_file_path(control())));
            const control::ControlClient client(control::find_control_pipe_name(control()));
            EXPECT_TRUE(client.round_trip("echo", std::nullopt).has_value());
            EXPECT_EQ(logs.count_containing("control endpoint file not written"), 1u);
            EXPECT_TRUE(server->install(false).has_value());
        },
        {dir / "runtime"});
}

// Accepts that fail for want of descriptors are retried for as long as that
// lasts; the waiting client is served once descriptors are free again.
TEST_F(ControlSocket, OutOfDescriptorsTheServerWaitsAndServesAfterwards) {
    log::testing::LogCapture logs;
    ASSERT_TRUE(server->publish_command_locator(data_dir() / "app_state", {}).has_value());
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

    ASSERT_TRUE(ostrel::pal::send_all(client, R"({"type":"request","id":"1","method":"echo","params":"1"})" "\n").has_value());
    EXPECT_EQ(read_lines(client, 1), R"({"type":"response","id":"1","result":"1"})" "\n");
    ::close(client);
    EXPECT_EQ(logs.count_containing("giving up"), 0u);
    EXPECT_TRUE(control::ControlClient(endpoint()).round_trip("echo", std::nullopt).has_value());
}

}  // namespace
}  // namespace orvane::control_runtime
