// The controller request and its envelope, system information, and the
// identity probe over airkan and over ADB against fake TVs.
#include "ostrel/tv/bridge/transports.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/app_context/state_dir.h"
#include "ostrel/adb/testing/fake_adbd.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/tv/bridge/state.h"

#include <memory>
#include <random>
#include <stdexcept>

namespace ostrel::tv::bridge {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;
using namespace std::chrono_literals;

std::string reply(int status, std::string_view reason, std::string_view body) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, reason,
                       body.size(), body);
}

std::shared_ptr<Client> client_for(std::uint16_t control_port) {
    auto config = bridge_client_config(std::make_shared<MemoryPairingStore>());
    config.control_port = control_port;
    return Client::create(std::move(config)).value();
}

const Ipv4 kLoopback{{127, 0, 0, 5}};

// A fake airkan TV: the probe dials port 6095, so it listens there, on a
// loopback address picked at random, since another run of these tests on the
// machine (a second CI job) may hold that port on any fixed one.
struct AirkanFake {
    std::unique_ptr<LoopbackHttpServer> server;
    Ipv4 address;
};
AirkanFake airkan_fake(LoopbackHttpServer::Reply answer) {
    std::mt19937 pick(std::random_device{}());
    for (int tries = 0; tries < 32; ++tries) {
        const Ipv4 at{{127, std::uint8_t(64 + pick() % 64), std::uint8_t(pick() % 256), std::uint8_t(1 + pick() % 254)}};
        try {
            return {std::make_unique<LoopbackHttpServer>(answer, LoopbackServerOptions{at.to_string(), 6095}), at};
        } catch (const std::runtime_error&) {
            // taken: another address
        }
    }
    return {};
}

// Controller replies to results and texts.
TEST(ControllerTest, RepliesAndTheirTexts) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<TvErrorKind> kind;
        std::string message;
        RawSystem system{};
    };
    const std::string not_json = "<html>busy</html>";
    const Case cases[] = {
        {"full record", reply(200, "OK", R"({"status":0,"msg":"","data":{"devicename":"Living room","deviceid":"abc","ptf":7,"codever":12,"wifimac":"w","ethmac":"e","extra":1}})"),
         std::nullopt, "", RawSystem{"Living room", "abc", 7, 12, "w", "e"}},
        {"missing keys keep their defaults", reply(200, "OK", R"({"data":{}})"), std::nullopt, "", RawSystem{}},
        {"non-zero status with data succeeds", reply(200, "OK", R"({"status":3,"msg":"odd","data":{"deviceid":"x"}})"),
         std::nullopt, "", RawSystem{"", "x", 0, 0, "", ""}},
        {"status without data", reply(200, "OK", R"({"status":3,"msg":"busy"})"), TvErrorKind::Rejected,
         "getsysteminfo: TV returned status 3: busy"},
        {"negative status, null data", reply(200, "OK", R"({"status":-1,"msg":"no","data":null})"), TvErrorKind::Rejected,
         "getsysteminfo: TV returned status -1: no"},
        {"no data", reply(200, "OK", R"({"status":0,"msg":"ok"})"), TvErrorKind::Protocol,
         "getsysteminfo: TV returned no data"},
        {"null data", reply(200, "OK", R"({"status":0,"data":null})"), TvErrorKind::Protocol,
         "getsysteminfo: TV returned no data"},
        {"HTTP 500", reply(500, "Internal Server Error", "oops"), TvErrorKind::Rejected,
         "getsysteminfo: HTTP 500 Internal Server Error: oops"},
        {"HTTP 404", reply(404, "Not Found", ""), TvErrorKind::Rejected, "getsysteminfo: HTTP 404 Not Found: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const std::string&) { return c.answer; }, LoopbackServerOptions{"127.0.0.5"});
        auto client = client_for(server.port());
        auto system = get_system_info(*client->tv(kLoopback));
        if (c.kind) {
            ASSERT_FALSE(system);
            EXPECT_EQ(system.error().kind, *c.kind);
            EXPECT_EQ(system.error().message, c.message);
        } else {
            ASSERT_TRUE(system) << system.error().message;
            EXPECT_EQ(*system, c.system);
        }
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].head.method, "GET");
        EXPECT_EQ(server.requests()[0].head.target, "/controller?action=getsysteminfo");
    }
}

TEST(ControllerTest, UnreadableBodiesNameTheParserAndTheBody) {
    const std::pair<const char*, std::string> bodies[] = {
        {"not JSON", "<html>busy</html>"},
        {"status of the wrong type", R"({"status":"0","data":{}})"},
        {"status past 32 bits", R"({"status":4294967296,"data":{}})"},
        {"text after the value", R"({"data":{}} x)"},
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        LoopbackHttpServer server([&](const std::string&) { return reply(200, "OK", body); },
                                  LoopbackServerOptions{"127.0.0.5"});
        auto system = get_system_info(*client_for(server.port())->tv(kLoopback));
        ASSERT_FALSE(system);
        EXPECT_EQ(system.error().kind, TvErrorKind::Protocol);
        const auto& m = system.error().message;
        EXPECT_TRUE(m.starts_with("getsysteminfo: unexpected response (")) << m;
        EXPECT_TRUE(m.ends_with("): " + body)) << m;
    }
    // An action that needs no data accepts a bare success.
    auto head = read_envelope("launch", R"({"status":0,"msg":"ok"})", [](orvane::json::Reader& r) { return r.skip_value(); });
    ASSERT_TRUE(head);
    EXPECT_TRUE(check_envelope("launch", *head, false));
}

TEST(AndroidIdTest, OutputsThatHoldNoId) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"abc123\n", "abc123"}, {"  abc123 \r\n", "abc123"}, {"", std::nullopt},  {" \n", std::nullopt},
        {"null\n", std::nullopt}, {"NULL", std::nullopt},      {"Null\r\n", std::nullopt},
        {"nulls", "nulls"},       {"/system/bin/sh: settings: not found", std::nullopt},
    };
    for (const auto& [output, id] : cases) EXPECT_EQ(android_id_from_output(output), id) << output;
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { orvane::app_context::install_app_data_dir(dir_.path()); }

    TvCandidate adb_candidate(std::uint16_t port) {
        TvCandidate c;
        c.id = "stale";
        c.transport = "adb";
        c.address = Ipv4{{127, 0, 0, 1}};
        c.port = port;
        return c;
    }

    ostrel::testing::TempDir dir_;
};

TEST_F(ProbeTest, AdbIdentityFromAnAcceptedKey) {
    auto key = adb_key();
    ASSERT_TRUE(key);
    const std::pair<std::string, std::optional<std::string>> outputs[] = {
        {" 8f3a9c \n", "adb:8f3a9c"}, {"", std::nullopt}, {"null\n", std::nullopt}, {"sh: settings: not found\n", std::nullopt}};
    for (const auto& [output, id] : outputs) {
        SCOPED_TRACE(output);
        adb::testing::FakeAdbd fake({.accepted_keys = {**key},
                                     .on_service = [&](std::string_view service) -> std::optional<std::string> {
                                         if (service == "shell:'settings' 'get' 'secure' 'android_id'") return output;
                                         return std::nullopt;
                                     }});
        auto probed = probe_tv_identity(adb_candidate(fake.port()));
        EXPECT_EQ(probed.id, id);
        EXPECT_TRUE(probed.authorized);
        EXPECT_EQ(probed.name, std::nullopt);
    }
}

// A key the TV does not know ends the probe: no id, not authorized, and the
// TV never saw the public key offered.
TEST_F(ProbeTest, AnUnknownKeyEndsTheProbeWithoutAPrompt) {
    ASSERT_TRUE(adb_key());
    adb::testing::FakeAdbd fake({.accepted_keys = {adb::RsaKey::generate().value()},
                                 .on_service = [](std::string_view) { return std::optional<std::string>("id"); }});
    auto probed = probe_tv_identity(adb_candidate(fake.port()));
    EXPECT_EQ(probed.id, std::nullopt);
    EXPECT_FALSE(probed.authorized);
    const auto seen = fake.seen();
    EXPECT_EQ(seen.auth_types, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(seen.services.empty());
}

TEST_F(ProbeTest, SlowOrUnresponsiveTvsKeepNoId) {
    adb::testing::FakeAdbd stalled({.stall = true});
    const auto started = std::chrono::steady_clock::now();
    auto probed = probe_tv_identity(adb_candidate(stalled.port()), ProbeLimits{300ms, 300ms});
    EXPECT_EQ(probed.id, std::nullopt);
    EXPECT_FALSE(probed.authorized);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // Unresponsive: returned as it is, nothing contacted.
    auto unresponsive = adb_candidate(stalled.port());
    unresponsive.unresponsive = true;
    const int before = stalled.seen().connections;
    EXPECT_EQ(probe_tv_identity(unresponsive), unresponsive);
    EXPECT_EQ(stalled.seen().connections, before);
}

// The airkan probe talks to the process client on port 6095 of the TV.
TEST_F(ProbeTest, AirkanIdentityFromSystemInformation) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::string> id;
        std::optional<std::string> name_after;
    };
    const Case cases[] = {
        {"full", reply(200, "OK", R"({"status":0,"data":{"devicename":"Den","deviceid":"tv-7"}})"), "airkan:tv-7", "Den"},
        {"no deviceid, no devicename", reply(200, "OK", R"({"status":0,"data":{}})"), "airkan:", ""},
        {"refused", reply(200, "OK", R"({"status":5,"msg":"no"})"), std::nullopt, "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tv = airkan_fake([&](const std::string&) { return c.answer; });
        ASSERT_TRUE(tv.server) << "no loopback address took port 6095";
        TvCandidate candidate;
        candidate.id = "stale";
        candidate.name = "before";
        candidate.transport = "airkan";
        candidate.address = tv.address;
        candidate.port = 6095;
        auto probed = probe_tv_identity(candidate);
        EXPECT_EQ(probed.id, c.id);
        EXPECT_EQ(probed.name, c.name_after);
        EXPECT_FALSE(probed.authorized);
    }
}

TEST_F(ProbeTest, AnAirkanTvThatAnswersTooLateKeepsNoId) {
    const auto tv = airkan_fake([&](const std::string&) {
        std::this_thread::sleep_for(1500ms);
        return reply(200, "OK", R"({"status":0,"data":{"deviceid":"late"}})");
    });
    ASSERT_TRUE(tv.server) << "no loopback address took port 6095";
    TvCandidate candidate;
    candidate.transport = "airkan";
    candidate.address = tv.address;
    auto probed = probe_tv_identity(candidate, ProbeLimits{5000ms, 300ms});
    EXPECT_EQ(probed.id, std::nullopt);
}

}  // namespace
}  // namespace ostrel::tv::bridge
