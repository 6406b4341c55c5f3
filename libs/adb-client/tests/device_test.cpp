// The device connection against the fake daemon: handshake and key
// authentication, shell and exec streams with quoted arguments, sync pulls,
// failures and the handle registry.
#include "ostrel/adb/device.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <atomic>
#include <thread>

#include "ostrel/adb/testing/fake_adbd.h"
#include "test_keys.h"

namespace ostrel::adb {
namespace {

using testing::FakeAdbd;
using namespace std::chrono_literals;

FakeAdbd::Options accepting(const RsaKey& key) {
    FakeAdbd::Options options;
    options.accepted_keys = {key};
    return options;
}

TEST(DeviceTest, HandshakeWithAStoredKey) {
    FakeAdbd fake(accepting(testing_keys::first()));
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    auto connected = device.connect();
    ASSERT_TRUE(connected) << connected.error().message;
    const auto seen = fake.seen();
    EXPECT_EQ(seen.version, 0x01000001u);
    EXPECT_EQ(seen.max_payload, 262144u);
    EXPECT_EQ(seen.banner, std::string("host::features=cmd\0", 19));
    EXPECT_EQ(seen.auth_types, std::vector<std::uint32_t>{2});
    // Connected once: a second connect and a command reuse the connection.
    ASSERT_TRUE(device.connect());
    EXPECT_EQ(fake.seen().connections, 1);
}

TEST(DeviceTest, AKeyTheDeviceDoesNotKnowIsRefusedWithoutOfferingIt) {
    FakeAdbd fake(accepting(testing_keys::second()));
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    auto connected = device.connect();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind, AdbErrorKind::Unauthorized);
    EXPECT_EQ(connected.error().message, "the device did not accept this host's key");
    EXPECT_EQ(fake.seen().auth_types, std::vector<std::uint32_t>{2});  // never type 3

    FakeAdbd open_device({.require_auth = false});
    Device plain("127.0.0.1", open_device.port(), testing_keys::first());
    ASSERT_TRUE(plain.connect());
    EXPECT_TRUE(open_device.seen().auth_types.empty());
}

TEST(DeviceTest, ConnectionFailures) {
    // A port nobody listens on.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::uint16_t port = ntohs(addr.sin_port);
    Device closed("127.0.0.1", port, testing_keys::first());
    auto refused = closed.connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AdbErrorKind::Unreachable);
    EXPECT_TRUE(refused.error().message.starts_with("cannot connect to 127.0.0.1:" + std::to_string(port) + ": "))
        << refused.error().message;

    FakeAdbd stalled({.stall = true});
    Device slow("127.0.0.1", stalled.port(), testing_keys::first());
    auto timed_out = slow.connect(200ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, AdbErrorKind::Timeout);
}

// A call's time limit covers its wait for an earlier call on the same device.
TEST(DeviceTest, TheTimeLimitCoversTheWaitForAnEarlierCall) {
    std::optional<FakeAdbd> stalled(std::in_place, FakeAdbd::Options{.stall = true});
    Device slow("127.0.0.1", stalled->port(), testing_keys::first());
    std::atomic<bool> first_done{false};
    std::jthread first([&] {
        (void)slow.connect(10s);
        first_done = true;
    });
    // The first call holds the device once the fake has its CNXN.
    (void)ostrel::testing::eventually([&] { return !stalled->seen().banner.empty(); });
    ASSERT_FALSE(stalled->seen().banner.empty());
    for (int i = 0; i < 2; ++i) {  // the second one queues behind a ticket given up
        auto waited = slow.connect(100ms);
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error().kind, AdbErrorKind::Timeout);
        EXPECT_FALSE(first_done.load());
    }
    // The fake's end closes the connection and ends the first call; disconnect
    // (no time limit) then gets the slot.
    stalled.reset();
    first.join();
    EXPECT_TRUE(first_done.load());
    slow.disconnect();
}

// Arguments that a raw join would split, expand or chain reach sh as one word
// each, unchanged.
TEST(DeviceTest, ShellArgumentsReachShAsOneWordEach) {
    auto options = accepting(testing_keys::first());
    options.run_sh = true;
    FakeAdbd fake(options);
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    const std::vector<std::string> words = {
        "plain",        "two words",   "$HOME",         "${PATH}",       "a;echo INJECTED", "it's",
        "'",            "''",          "\"quoted\"",    "`id`",          "$(id)",           "a|b&&c",
        "back\\slash",  "",            "*",             "com.example/.Main",
    };
    std::vector<std::string> args = {"[%s]"};
    args.insert(args.end(), words.begin(), words.end());
    auto out = device.shell("printf", args);
    ASSERT_TRUE(out) << out.error().message;
    std::string expected;
    for (const auto& w : words) expected += "[" + w + "]";
    EXPECT_EQ(*out, expected);
    EXPECT_EQ(fake.seen().services.front().substr(0, 24), "shell:'printf' '[%s]' 'p");
    // A command over the device's payload limit is not sent; the connection stays.
    const std::vector<std::string> huge = {std::string(kMaxPayload, 'x')};
    auto refused = device.shell("echo", huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AdbErrorKind::InvalidArg);
    EXPECT_EQ(fake.seen().services.size(), 1u);
    EXPECT_TRUE(device.shell("true", {}));
    EXPECT_EQ(fake.seen().connections, 1);
}

TEST(DeviceTest, ExecKeepsBytesAndLongRepliesComeWhole) {
    std::string binary = "\x89PNG\r\n\x1a\n";
    binary.push_back('\0');
    for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>(i * 7));
    auto options = accepting(testing_keys::first());
    options.chunk = 1000;
    options.on_service = [&](std::string_view service) -> std::optional<std::string> {
        if (service == "exec:'screencap' '-p'") return binary;
        if (service.starts_with("shell:'settings'")) return std::string("abc\n");
        return std::nullopt;
    };
    FakeAdbd fake(options);
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    const std::vector<std::string> p = {"-p"};
    auto image = device.exec("screencap", p);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(*image, binary);

    const std::vector<std::string> get = {"get", "secure", "android_id"};
    EXPECT_EQ(device.shell("settings", get).value_or("?"), "abc\n");

    auto refused = device.shell("missing", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AdbErrorKind::Rejected);
    EXPECT_EQ(refused.error().message, "the device refused the shell: service");
    // A refused stream leaves the connection usable.
    EXPECT_EQ(device.shell("settings", get).value_or("?"), "abc\n");
    EXPECT_EQ(fake.seen().connections, 1);
}

TEST(DeviceTest, SyncPull) {
    std::string big(150000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    auto options = accepting(testing_keys::first());
    options.files = {{"/sdcard/big.bin", big}, {"/sdcard/empty", ""}};
    options.chunk = 7000;  // frames span messages
    FakeAdbd fake(options);
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    auto got = device.pull("/sdcard/big.bin");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, big);
    EXPECT_EQ(device.pull("/sdcard/empty").value_or("?"), "");

    auto missing = device.pull("/sdcard/none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, AdbErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "/sdcard/none: No such file or directory");
    EXPECT_EQ(device.pull("/sdcard/big.bin").value_or("?"), big);
    EXPECT_EQ(fake.seen().connections, 1);

    EXPECT_EQ(device.pull(std::string(1025, 'a')).error().kind, AdbErrorKind::InvalidArg);
}

TEST(DeviceTest, CallsFromManyThreadsShareOneConnectionInTurn) {
    auto options = accepting(testing_keys::first());
    options.on_service = [](std::string_view service) -> std::optional<std::string> {
        return std::string(service.substr(service.rfind(' ') + 1));
    };
    FakeAdbd fake(options);
    DeviceRegistry devices;
    auto handle = devices.device("127.0.0.1", fake.port(), testing_keys::first());
    EXPECT_EQ(handle, devices.device("127.0.0.1", fake.port(), testing_keys::first()));
    EXPECT_NE(handle, devices.device("127.0.0.1", fake.port(), testing_keys::second()));
    std::vector<std::jthread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const std::vector<std::string> arg = {std::to_string(i)};
            if (handle->shell("echo", arg).value_or("") == "'" + std::to_string(i) + "'") ++right;
        });
    }
    threads.clear();
    EXPECT_EQ(right.load(), 8);
    EXPECT_EQ(fake.seen().connections, 1);
}

}  // namespace
}  // namespace ostrel::adb
