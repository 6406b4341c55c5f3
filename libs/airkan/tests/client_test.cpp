// The control client against fake TVs: handles and their URLs, the liveness
// check, pairing requests, trust confirmation, and how HTTP failures become
// TvErrors (reachability, time-outs, broken and oversized replies, proxies).
#include "ostrel/tv/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "tv_fixture.h"

namespace ostrel::tv {
namespace {

using testing::LoopbackHttpServer;
using testing::LoopbackServerOptions;
using namespace ostrel::tv::test;

TEST(ClientTest, HandlesCarryTheBaseUrlsOfTheirTv) {
    auto client = *Client::create(ClientConfig{});
    auto tv = client->tv(Ipv4{{192, 168, 1, 20}});
    EXPECT_EQ(tv->control_base(), "http://192.168.1.20:6095");
    EXPECT_EQ(tv->install_base(), "http://192.168.1.20:9095");
    EXPECT_EQ(tv->udt_port(), 6093);
    EXPECT_EQ(client->probe_limit(), 256u);
    EXPECT_EQ(client->control_http().request_timeout(), std::chrono::seconds(5));
    EXPECT_EQ(client->upload_http().request_timeout(), std::chrono::seconds(600));
    EXPECT_EQ(client->control_http().connect_timeout(), std::chrono::seconds(3));
    EXPECT_TRUE(client->store().client_id()) << "a memory store when none is given";
}

TEST(ClientTest, LivenessChoosesTheProtocol) {
    struct Case {
        std::string answer;
        std::optional<int> protocol;
        std::string error;
    };
    const Case cases[] = {
        {ok(R"({"data":{"version":"16777493"}})"), 2, ""},
        {ok(R"({"data":{"version":16777489}})"), 1, ""},
        {ok("[]"), std::nullopt, ""},
        {reply(503, "Service Unavailable", "busy"), std::nullopt, "isAlive: HTTP 503 Service Unavailable: busy"},
        {reply(599, "Odd", "x"), std::nullopt, "isAlive: HTTP 599 <unknown status code>: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        LoopbackHttpServer server([&](const std::string&) { return c.answer; }, LoopbackServerOptions{"127.0.0.4"});
        auto client = client_for(server.port());
        auto protocol = probe_protocol(*client->tv(loopback(4)));
        EXPECT_EQ(server.requests().at(0).head.target, "/request?action=isAlive");
        if (!c.error.empty()) {
            ASSERT_FALSE(protocol);
            EXPECT_EQ(protocol.error().kind, TvErrorKind::Rejected);
            EXPECT_EQ(protocol.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(protocol) << protocol.error().to_string();
        EXPECT_EQ(*protocol, c.protocol);
    }
}

TEST(ClientTest, PairingRequestFailures) {
    struct Case {
        std::string answer;
        TvErrorKind kind;
        std::string prefix;
    };
    const Case cases[] = {
        {reply(500, "Internal Server Error", "body"), TvErrorKind::Rejected, "requestAuth: HTTP 500 Internal Server Error"},
        {ok("not json"), TvErrorKind::Protocol, "requestAuth: unexpected response ("},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const std::string&) { return c.answer; }, LoopbackServerOptions{"127.0.0.4"});
        auto client = client_for(server.port());
        auto tv = client->tv(loopback(4));
        auto auth = request_v2(tv->control_base() + "/requestAuth?device_id=x", "requestAuth", tv->http());
        ASSERT_FALSE(auth);
        EXPECT_EQ(auth.error().kind, c.kind);
        EXPECT_TRUE(auth.error().message.starts_with(c.prefix)) << auth.error().message;
    }
    // The whole body follows the reader's text; a status failure has none.
    LoopbackHttpServer server([&](const std::string&) { return ok("not json"); }, LoopbackServerOptions{"127.0.0.4"});
    auto client = client_for(server.port());
    auto tv = client->tv(loopback(4));
    auto auth = request_v2(tv->control_base() + "/requestAuth", "requestAuth", tv->http());
    EXPECT_TRUE(auth.error().message.ends_with("): not json")) << auth.error().message;
}

TEST(ClientTest, RepliesPastTheCapAreRefused) {
    const std::string huge(kMaxReplyBytes + 1, 'x');
    LoopbackHttpServer server([&](const std::string&) { return ok(huge); }, LoopbackServerOptions{"127.0.0.4"});
    auto client = client_for(server.port());
    auto tv = client->tv(loopback(4));
    auto auth = request_v2(tv->control_base() + "/requestAuth", "requestAuth", tv->http());
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().kind, TvErrorKind::Protocol);
    EXPECT_EQ(auth.error().message, "requestAuth: reply too large");
}

TEST(ClientTest, HttpFailuresAreClassified) {
    // Nothing listens.
    int free_port;
    {
        LoopbackHttpServer gone([](const std::string&) { return ok(""); }, LoopbackServerOptions{"127.0.0.5"});
        free_port = gone.port();
    }
    auto client = client_for(static_cast<std::uint16_t>(free_port));
    auto refused = probe_protocol(*client->tv(loopback(5)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TvErrorKind::Unreachable);
    EXPECT_TRUE(refused.error().message.starts_with("isAlive: "));
    EXPECT_NE(refused.error().source, nullptr);

    // An answer slower than the whole-request time-out.
    {
        LoopbackHttpServer slow(
            [](const std::string&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                return ok("");
            },
            LoopbackServerOptions{"127.0.0.5"});
        ClientConfig config;
        config.control_port = slow.port();
        config.request_timeout = std::chrono::milliseconds(200);
        auto quick = *Client::create(config);
        auto timed_out = probe_protocol(*quick->tv(loopback(5)));
        ASSERT_FALSE(timed_out);
        EXPECT_EQ(timed_out.error().kind, TvErrorKind::Timeout);
        EXPECT_TRUE(timed_out.error().is_timeout());
    }

    // A body that breaks off.
    {
        LoopbackHttpServer broken(
            [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"); },
            LoopbackServerOptions{"127.0.0.5"});
        auto c = client_for(broken.port());
        auto cut = probe_protocol(*c->tv(loopback(5)));
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().kind, TvErrorKind::Protocol);
    }
}

TEST(ClientTest, ASystemProxyIsNotUsed) {
    // A proxy that would answer everything: the TV must be asked directly.
    LoopbackHttpServer proxy([](const std::string&) { return ok(R"({"data":{"version":1}})"); },
                             LoopbackServerOptions{"127.0.0.6"});
    LoopbackHttpServer tv_server([](const std::string&) { return ok(R"({"data":{"version":16777493}})"); },
                                 LoopbackServerOptions{"127.0.0.4"});
    const std::string proxy_url = proxy.origin();
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    ::setenv("HTTP_PROXY", proxy_url.c_str(), 1);
    ::setenv("ALL_PROXY", proxy_url.c_str(), 1);
    auto client = client_for(tv_server.port());
    auto protocol = probe_protocol(*client->tv(loopback(4)));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(protocol) << protocol.error().to_string();
    EXPECT_EQ(*protocol, 2);
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(ClientTest, RedirectsAreNotFollowed) {
    LoopbackHttpServer target([](const std::string&) { return ok(R"({"data":{"version":16777493}})"); },
                              LoopbackServerOptions{"127.0.0.6"});
    LoopbackHttpServer tv_server(
        [&](const std::string&) {
            return fmt::format("HTTP/1.1 302 Found\r\nLocation: {}/x\r\nContent-Length: 0\r\n\r\n", target.origin());
        },
        LoopbackServerOptions{"127.0.0.4"});
    auto client = client_for(tv_server.port());
    auto protocol = probe_protocol(*client->tv(loopback(4)));
    ASSERT_FALSE(protocol);
    EXPECT_EQ(protocol.error().message, "isAlive: HTTP 302 Found: ");
    EXPECT_TRUE(target.requests().empty());
}

// A TV for trust confirmation: requestAuth answers in turn, cancelAuth logged.
class TrustTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> answers) {
        answers_ = std::move(answers);
        server_ = std::make_unique<LoopbackHttpServer>(
            [this](const std::string& r) {
                const auto head = testing::parse_request_head(r);
                if (head.target.starts_with("/cancelAuth")) return ok("{}");
                const auto i = std::min(next_++, answers_.size() - 1);
                return answers_[i];
            },
            LoopbackServerOptions{"127.0.0.7"});
        client_ = client_for(server_->port(), 1, store_);
        ASSERT_TRUE(store_->put(loopback(7), record_));
    }

    PairingRecord record_{"airkan-0123456789abcdef", "KEY", "tv-1", {}, {}, 0};
    std::shared_ptr<MemoryPairingStore> store_ = std::make_shared<MemoryPairingStore>();
    std::vector<std::string> answers_;
    std::atomic<std::size_t> next_{0};
    std::unique_ptr<LoopbackHttpServer> server_;
    std::shared_ptr<Client> client_;
};

TEST_F(TrustTest, APendingAuthorizationIsCancelledAndAskedOnceMoreAfterAPause) {
    start({ok(R"({"code":60006,"msg":"pending"})"), ok(R"({"code":60000,"resp_data":{"tv_id":"tv-1"}})")});
    auto trusted = confirm_trust(*client_->tv(loopback(7)), record_);
    ASSERT_TRUE(trusted) << trusted.error().to_string();
    EXPECT_EQ(trusted->tv_id, "tv-1");
    const auto log = server_->requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].head.target, "/requestAuth?device_id=airkan-0123456789abcdef");
    EXPECT_EQ(log[1].head.target, "/cancelAuth?device_id=airkan-0123456789abcdef");
    EXPECT_EQ(log[2].head.target, "/requestAuth?device_id=airkan-0123456789abcdef");
    EXPECT_GE(log[2].at - log[0].at, std::chrono::milliseconds(500));
}

TEST_F(TrustTest, ASecondPendingReplyIsFinal) {
    start({ok(R"({"code":60006,"msg":"pending"})")});
    auto trusted = confirm_trust(*client_->tv(loopback(7)), record_);
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind, TvErrorKind::Rejected);
    EXPECT_EQ(trusted.error().message, "requestAuth: TV returned code 60006: pending");
    EXPECT_EQ(server_->requests().size(), 3u) << "no third requestAuth";
}

TEST_F(TrustTest, ATvThatStartsANewPairingNoLongerTrustsThisHost) {
    start({ok(R"({"code":60000,"resp_data":{"public_key":"abc$","verify_code_additional":"x"}})")});
    auto trusted = confirm_trust(*client_->tv(loopback(7)), record_);
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind, TvErrorKind::NotPaired);
    EXPECT_EQ(trusted.error().message, "the TV no longer trusts this client: pair again");
    const auto log = server_->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].head.target.starts_with("/cancelAuth?device_id="));
    auto stored = store_->get(loopback(7));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored) << "the pairing is forgotten";
}

TEST_F(TrustTest, AStoredDeviceIdWithOtherCharactersIsNotSent) {
    start({ok(R"({"code":60000,"resp_data":{}})")});
    record_.device_id = "a&b=c";
    auto trusted = confirm_trust(*client_->tv(loopback(7)), record_);
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind, TvErrorKind::InvalidArg);
    EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace ostrel::tv
