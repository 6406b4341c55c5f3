// LAN discovery. Tests that sweep networks or send the mDNS query run only
// inside a private network namespace (tests/run_in_netns.sh, which sets
// OSTREL_PRIVATE_NETNS); elsewhere they are skipped.
#include "ostrel/tv/discovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "ostrel/testing/mdns_responder.h"
#include "tv_fixture.h"

namespace ostrel::tv {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::LoopbackServerOptions;
using namespace ostrel::tv::test;
using Clock = std::chrono::steady_clock;

std::shared_ptr<Client> discovery_client(std::uint16_t port, std::chrono::milliseconds probe = 1500ms) {
    ClientConfig config;
    config.control_port = port;
    config.probe_timeout = probe;
    return Client::create(std::move(config)).value();
}

const std::string kAlive2 = ok(R"({"data":{"version":16777493}})");

TEST(LanDiscovery, TheQueryAndThePrivateRanges) {
    const auto q = mdns_query();
    const std::array<std::uint8_t, 36> expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7, '_', 'a', 'i', 'r', 'k',
                                                   'a', 'n', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
                                                   0, 12, 0, 1};
    EXPECT_EQ(q, expected);
    const std::pair<Ipv4, bool> ranges[] = {
        {Ipv4{{10, 0, 0, 1}}, true},     {Ipv4{{10, 255, 255, 255}}, true}, {Ipv4{{172, 16, 0, 1}}, true},
        {Ipv4{{172, 31, 9, 9}}, true},   {Ipv4{{172, 32, 0, 1}}, false},    {Ipv4{{172, 15, 0, 1}}, false},
        {Ipv4{{192, 168, 0, 1}}, true},  {Ipv4{{192, 169, 0, 1}}, false},   {Ipv4{{203, 0, 113, 7}}, false},
        {Ipv4{{127, 0, 0, 1}}, false},   {Ipv4{{11, 0, 0, 1}}, false},
    };
    for (const auto& [ip, is_private] : ranges) EXPECT_EQ(is_private_ipv4(ip), is_private) << ip.to_string();
}

// Given hosts only: each judged by its reply, reported once, in address
// order; no network is looked for, and without mDNS the call ends when the
// probes have.
TEST(LanDiscovery, GivenHostsAreJudgedByTheirReplies) {
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::uint16_t port = 0;
    const std::pair<std::uint8_t, std::string> tvs[] = {
        {10, kAlive2},
        {9, ok(R"({"data":{"version":"16777489"}})")},
        {21, ok("{}")},
        {22, ok("[]")},
        {23, reply(404, "Not Found", "{}")},
        {24, ok("plain text")},
    };
    for (const auto& [last, answer] : tvs) {
        servers.push_back(std::make_unique<LoopbackHttpServer>(
            [answer](const std::string&) { return answer; },
            LoopbackServerOptions{fmt::format("127.0.0.{}", last), port}));
        port = servers.back()->port();
    }
    DiscoverOptions options;
    options.timeout = 30s;
    for (std::uint8_t last : {24, 23, 22, 21, 10, 9, 25, 9}) options.hosts.push_back(loopback(last));
    const auto started = Clock::now();
    auto found = discover(*discovery_client(port), options);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_LT(Clock::now() - started, 15s);
    const std::vector<DiscoveredTv> expected = {
        {loopback(9), port, 16777489, 1, false},
        {loopback(10), port, 16777493, 2, false},
        {loopback(21), port, std::nullopt, std::nullopt, false},
        {loopback(22), port, std::nullopt, std::nullopt, false},
    };
    EXPECT_EQ(*found, expected);
    for (const auto& server : servers) EXPECT_EQ(server->requests().size(), 1u);
    for (const auto& server : servers)
        if (!server->requests().empty()) { EXPECT_EQ(server->requests()[0].head.target, "/request?action=isAlive"); }

    options.timeout = 0ms;
    EXPECT_TRUE(discover(*discovery_client(port), options).value().empty());
}

bool in_private_netns() {
    const char* flag = std::getenv("OSTREL_PRIVATE_NETNS");
    return flag && std::string_view(flag) == "1";
}

// Without any network (a fresh namespace: only lo, and lo is down).
TEST(LanDiscoveryNoNetwork, FailsAtOnce) {
    if (!in_private_netns()) GTEST_SKIP() << "runs only in a private network namespace";
    EXPECT_EQ(local_network(), std::nullopt);
    const auto started = Clock::now();
    auto found = discover(*discovery_client(6095), DiscoverOptions{.timeout = 10s, .mdns = true});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, TvErrorKind::NoNetwork);
    EXPECT_EQ(found.error().message, "no local IPv4 network to discover on");
    EXPECT_LT(Clock::now() - started, 5s);
}

using ostrel::testing::MdnsResponder;

// The namespace (run_in_netns.sh): 10.77.0.1/24 on lo with all of 10.77.0/24,
// 192.168.77/24 and 203.0.113/24 local, multicast routed to lo.
class LanDiscoveryNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_private_netns()) GTEST_SKIP() << "runs only in a private network namespace";
    }

    LoopbackHttpServer& tv(const std::string& address, std::string answer) {
        servers_.push_back(std::make_unique<LoopbackHttpServer>([answer](const std::string&) { return answer; },
                                                                LoopbackServerOptions{address, 6095}));
        return *servers_.back();
    }

    std::vector<std::unique_ptr<LoopbackHttpServer>> servers_;
};

TEST_F(LanDiscoveryNetns, TheLocalNetworkAndMdnsAnswers) {
    EXPECT_EQ(local_network(), (Network24{10, 77, 0}));
    auto& ten = tv("10.77.0.10", ok("{}"));
    auto& nine = tv("10.77.0.9", kAlive2);
    auto& not_a_tv = tv("10.77.0.200", reply(404, "Not Found", ""));
    auto& elsewhere = tv("192.168.77.5", kAlive2);
    auto& outsider = tv("203.0.113.7", kAlive2);
    MdnsResponder in_sweep("10.77.0.9");
    MdnsResponder private_elsewhere("192.168.77.5");
    MdnsResponder not_private("203.0.113.7");

    const auto started = Clock::now();
    auto found = discover(*discovery_client(6095), DiscoverOptions{.timeout = 2s, .mdns = true});
    const auto took = Clock::now() - started;
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0].ip, (Ipv4{{10, 77, 0, 9}}));
    EXPECT_EQ((*found)[0].protocol, 2);
    EXPECT_EQ((*found)[1], (DiscoveredTv{Ipv4{{10, 77, 0, 10}}, 6095, std::nullopt, std::nullopt, false}));
    EXPECT_EQ((*found)[2], (DiscoveredTv{Ipv4{{192, 168, 77, 5}}, 6095, 16777493, 2, true}));
    EXPECT_TRUE(outsider.requests().empty());
    // With mDNS the discovery lasts its whole time-out.
    EXPECT_GE(took, 2s);
    const auto query = mdns_query();
    ASSERT_EQ(in_sweep.queries().size(), 1u);
    EXPECT_EQ(in_sweep.queries()[0], std::string(query.begin(), query.end()));
    EXPECT_EQ(ten.requests().size(), 1u);
    EXPECT_EQ(not_a_tv.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests().size(), 1u);
    // Swept and answering mDNS: asked twice only when the answer came while the
    // sweep's request was still in flight; reported once either way.
    EXPECT_GE(nine.requests().size(), 1u);
    EXPECT_LE(nine.requests().size(), 2u);
}

// A sweep probes .1 to .254 of each network once, a given host inside it
// included; a listener on every address of the namespace sees each request.
TEST_F(LanDiscoveryNetns, ASweepProbesEachAddressOnce) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(6095);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1024), 0);
    std::map<std::string, int> hits;
    std::mutex mutex;
    std::thread server([&] {
        for (;;) {
            sockaddr_in local{};
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            socklen_t length = sizeof local;
            ::getsockname(c, reinterpret_cast<sockaddr*>(&local), &length);
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
            {
                std::lock_guard lock(mutex);
                ++hits[ip];
            }
            const std::string answer = reply(404, "Not Found", "");
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            char sink[1024];
            while (::read(c, sink, sizeof sink) > 0) {
            }
            ::close(c);
        }
    });
    DiscoverOptions options{.timeout = 60s, .networks = {{10, 77, 0}}, .hosts = {Ipv4{{10, 77, 0, 7}}}};
    auto found = discover(*discovery_client(6095, 20s), options);
    ::shutdown(fd, SHUT_RDWR);
    server.join();
    ::close(fd);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(hits.size(), 254u);
    for (int last = 1; last <= 254; ++last) EXPECT_EQ(hits[fmt::format("10.77.0.{}", last)], 1) << last;
}

}  // namespace
}  // namespace ostrel::tv
