// Exit statuses read through the marker, argument quoting on a real sh, and
// the LAN scan's connect probes against a fake adbd on loopback.
#include "ostrel/adb/command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

#include "ostrel/adb/scan.h"
#include "ostrel/adb/testing/fake_adbd.h"
#include "ostrel/testing/mdns_responder.h"
#include "test_keys.h"

namespace ostrel::adb {
namespace {

TEST(AdbExitMarker, SplitsOutputAndStatus) {
    const std::string m(kExitMarker);
    struct Case {
        std::string marked;
        std::optional<CommandOutput> result;
    };
    const Case cases[] = {
        {"hello\n" + m + "0\n", CommandOutput{"hello\n", 0}},
        {"no newline" + m + "3\r\n", CommandOutput{"no newline", 3}},
        {m + "inner" + m + "127\n", CommandOutput{m + "inner", 127}},
        {"no marker\n", std::nullopt},
        {"x" + m + "\n", std::nullopt},
        {"x" + m + "1a\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto split = split_exit_marker(c.marked, "'cmd'");
        ASSERT_EQ(split.has_value(), c.result.has_value()) << c.marked;
        if (!split) {
            EXPECT_EQ(split.error().kind, AdbErrorKind::Protocol);
            EXPECT_EQ(split.error().message, "no exit status from 'cmd'");
            continue;
        }
        EXPECT_EQ(split->output, c.result->output);
        EXPECT_EQ(split->status, c.result->status);
    }
}

TEST(AdbRunCommand, StatusAndQuotingOnARealShell) {
    testing::FakeAdbd::Options options;
    options.accepted_keys = {testing_keys::first()};
    options.run_sh = true;
    testing::FakeAdbd fake(std::move(options));
    Device device("127.0.0.1", fake.port(), testing_keys::first());

    // Every argument arrives as written: no expansion, no word splitting.
    const std::vector<std::string> literal = {"a$HOME b", "it's"};
    auto echoed = run_command(device, "echo", literal);
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ(*echoed, "a$HOME b it's\n");

    const std::vector<std::string> failing = {"-c", "echo out; exit 3"};
    auto failed = run_command(device, "sh", failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, AdbErrorKind::Rejected);
    EXPECT_EQ(failed.error().message, "'sh' '-c' 'echo out; exit 3' exited with status 3: out");
}

TEST(AdbBanner, ProductModelOfTheConnection) {
    EXPECT_EQ(banner_property("device::ro.product.name=n;ro.product.model=TV 55;features=cmd", "ro.product.model"), "TV 55");
    EXPECT_EQ(banner_property(std::string_view("device::ro.product.model=X;\0", 28), "ro.product.model"), "X");
    EXPECT_EQ(banner_property("device::ro.product.name=n;", "ro.product.model"), std::nullopt);
    EXPECT_EQ(banner_property("device::ro.product.model=", "ro.product.model"), "");

    testing::FakeAdbd::Options options;
    options.accepted_keys = {testing_keys::first()};
    options.banner = "device::ro.product.name=tv;ro.product.model=Living Room 55;";
    testing::FakeAdbd fake(std::move(options));
    Device device("127.0.0.1", fake.port(), testing_keys::first());
    auto banner = device.banner();
    ASSERT_TRUE(banner) << banner.error().message;
    EXPECT_EQ(banner_property(*banner, "ro.product.model"), "Living Room 55");
    Device stranger("127.0.0.1", fake.port(), testing_keys::second());
    auto refused = stranger.banner();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AdbErrorKind::Unauthorized);
}

TEST(AdbLanScan, ConnectProbesFindOpenPortsInOrder) {
    testing::FakeAdbd::Options options;
    options.accepted_keys = {testing_keys::first()};
    testing::FakeAdbd first(options);
    testing::FakeAdbd second(options);
    ScanConfig config;
    config.ports = {second.port(), 1, first.port()};
    config.targets = {{127, 0, 0, 1}};
    config.concurrency = 1;
    auto hits = scan_lan(config);
    ASSERT_TRUE(hits) << hits.error().message;
    EXPECT_EQ(*hits, (std::vector<ScanHit>{{"127.0.0.1", second.port()}, {"127.0.0.1", first.port()}}));
    // A probe only connects: nothing is sent, so no device is asked to authorise.
    EXPECT_TRUE(first.seen().auth_types.empty());
    EXPECT_EQ(first.seen().banner, "");
}

TEST(AdbLanScan, ALiveConnectionThatDoesNotAnswerIsReportedAsUnresponsive) {
    testing::FakeAdbd::Options options;
    options.accepted_keys = {testing_keys::first()};
    testing::FakeAdbd answering(options);
    // A port nothing listens on: the device the host holds there has gone quiet.
    std::uint16_t silent = 0;
    {
        testing::FakeAdbd gone(options);
        silent = gone.port();
    }
    DeviceRegistry devices;
    const auto held = devices.device("127.0.0.1", silent, testing_keys::first());
    const auto held_answering = devices.device("127.0.0.1", answering.port(), testing_keys::first());
    const auto elsewhere = devices.device("127.0.0.2", silent, testing_keys::first());
    const auto live = devices.live_devices();
    EXPECT_EQ(std::ranges::count(live, held), 1);
    EXPECT_EQ(std::ranges::count(live, elsewhere), 1);

    ScanConfig config;
    config.ports = {answering.port(), silent};
    config.targets = {{127, 0, 0, 1}};
    config.live = {held, held_answering, elsewhere};
    auto hits = scan_lan(config);
    ASSERT_TRUE(hits) << hits.error().message;
    // Answering: once, as found; silent: reported after the finds; another host: not at all.
    EXPECT_EQ(*hits, (std::vector<ScanHit>{{"127.0.0.1", answering.port()}, {"127.0.0.1", silent, true}}));
    config.live.clear();
    hits = scan_lan(config);
    ASSERT_TRUE(hits) << hits.error().message;
    EXPECT_EQ(*hits, (std::vector<ScanHit>{{"127.0.0.1", answering.port()}}));
}

// In the namespace of run_in_netns.sh setup: 10.77.0.1/24 on lo (swept),
// 192.168.77/24 and 203.0.113/24 local but on no interface.
TEST(AdbLanScanNetns, PrivateMdnsAnswerersAreProbed) {
    const char* flag = std::getenv("OSTREL_PRIVATE_NETNS");
    if (!flag || std::string_view(flag) != "1") GTEST_SKIP() << "runs only in a private network namespace";
    testing::FakeAdbd::Options options;
    options.address = "192.168.77.5";
    testing::FakeAdbd announced(options);
    options.address = "203.0.113.7";  // a public answerer is never probed
    options.port = announced.port();
    testing::FakeAdbd public_one(options);
    ostrel::testing::MdnsResponder responder("192.168.77.5");
    ostrel::testing::MdnsResponder public_answer("203.0.113.7");

    ScanConfig config;
    config.ports = {announced.port()};
    config.timeout = std::chrono::milliseconds(1500);
    config.mdns = true;
    auto hits = scan_lan(config);
    ASSERT_TRUE(hits) << hits.error().message;
    EXPECT_EQ(*hits, (std::vector<ScanHit>{{"192.168.77.5", announced.port()}}));
    const auto query = adb_mdns_query();
    EXPECT_EQ(responder.queries(),
              (std::vector<std::string>{std::string(reinterpret_cast<const char*>(query.data()), query.size())}));
    EXPECT_EQ(public_one.seen().connections, 0);
}

}  // namespace
}  // namespace ostrel::adb
