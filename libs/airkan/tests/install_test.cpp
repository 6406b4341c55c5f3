// Installing over protocol 1 (session, dialogue, multipart upload with
// progress) and preparing protocol 2 (stored pairing, trust, wake-up),
// against a fake TV on a loopback address.
#include "ostrel/tv/install.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"
#include "tv_fixture.h"

namespace ostrel::tv {
namespace {

using testing::LoopbackHttpServer;
using testing::LoopbackServerOptions;
using namespace ostrel::tv::test;

constexpr std::string_view kBoundary = "--------httpPostFromPhone";

std::string file_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

std::string expected_head(std::string_view name) {
    return fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"{}\"\r\n"
        "Content-Type: application/vnd.android.package-archive\r\n\r\n",
        kBoundary, name);
}
std::string expected_tail() { return fmt::format("\r\n--{}--\r\n", kBoundary); }

// A protocol-1 TV: answers the session query with `session_body`, the
// dialogue with `dialogue`, the upload with `upload`.
struct FakeV1 {
    std::string session = ok(R"({"session_id":"s-1_A"})");
    std::string dialogue = ok("{}");
    std::string upload = ok("done");

    std::string answer(const std::string& request) const {
        const auto head = testing::parse_request_head(request);
        if (head.target.find("getSessionId") != std::string::npos) return session;
        if (head.target.find("closeSessionDialogue") != std::string::npos) return dialogue;
        return upload;
    }
};

class InstallTest : public ::testing::Test {
protected:
    std::unique_ptr<LoopbackHttpServer> serve(const FakeV1& tv, std::uint8_t n = 2) {
        return std::make_unique<LoopbackHttpServer>([&tv](const std::string& r) { return tv.answer(r); },
                                                    LoopbackServerOptions{fmt::format("127.0.0.{}", n), 0, true});
    }
    std::filesystem::path apk(std::string_view name, std::size_t size) {
        const auto path = dir_ / std::string(name);
        testing::write_file(path, file_bytes(size));
        return path;
    }

    testing::TempDir dir_;
};

TEST_F(InstallTest, ProtocolOneStreamsTheFileWithItsBoundaryLengthAndProgress) {
    FakeV1 fake;
    auto server = serve(fake);
    auto client = client_for(server->port());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    InstallRequest request{client->tv(loopback(2)), apk("game.apk", 150000),
                           [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); }, 1};
    auto outcome = begin_install(std::move(request));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_TRUE(std::holds_alternative<Installed>(*outcome));

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].head.target, "/phoneAppInstall?query=getSessionId");
    EXPECT_EQ(requests[1].head.target, "/phoneAppInstall?query=closeSessionDialogue");
    const auto& upload = requests[2];
    EXPECT_EQ(upload.head.method, "POST");
    EXPECT_EQ(upload.head.target, "/phoneAppInstall?session=s-1_A");
    const std::string body = expected_head("game.apk") + file_bytes(150000) + expected_tail();
    EXPECT_TRUE(upload.body == body) << "the body is head + file + tail";
    EXPECT_EQ(upload.head.headers.at("content-length"), std::to_string(body.size()));
    EXPECT_EQ(upload.head.headers.at("content-type"), "multipart/form-data; boundary=--------httpPostFromPhone");
    EXPECT_EQ(upload.head.headers.at("filename"), "game.apk");
    EXPECT_EQ(upload.head.headers.at("accept"), "text/*");
    EXPECT_EQ(upload.head.headers.at("connection"), "Keep-Alive");
    EXPECT_EQ(upload.head.headers.count("transfer-encoding"), 0u);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {0, 150000}, {65536, 150000}, {131072, 150000}, {150000, 150000}};
    EXPECT_EQ(progress, expected);
}

TEST_F(InstallTest, ProtocolOneFailuresCarryTheirTexts) {
    struct Case {
        const char* what;
        FakeV1 fake;
        const char* apk_name;
        std::optional<TvErrorKind> kind;  // none: installed
        std::string message;
        std::size_t requests;
    };
    FakeV1 refused_session;
    refused_session.session = reply(403, "Forbidden", "secret body");
    FakeV1 spaced_id;
    spaced_id.session = ok(R"({"session_id":"a b"})");
    FakeV1 no_id;
    no_id.session = ok(R"({"other":1})");
    FakeV1 refused_upload;
    refused_upload.upload = reply(500, "Internal Server Error", "disk full");
    FakeV1 broken_dialogue;
    broken_dialogue.dialogue = "garbage that is no HTTP";
    const Case cases[] = {
        {"refused session", refused_session, "a.apk", TvErrorKind::Rejected, "getSessionId: HTTP 403 Forbidden", 1},
        {"session id with a blank", spaced_id, "a.apk", TvErrorKind::Protocol,
         R"(getSessionId: no usable session id in {"session_id":"a b"})", 1},
        {"no session id", no_id, "a.apk", TvErrorKind::Protocol,
         R"(getSessionId: no usable session id in {"other":1})", 1},
        {"refused upload", refused_upload, "a.apk", TvErrorKind::InstallFailed,
         "V1 upload: HTTP 500 Internal Server Error: disk full", 3},
        {"missing file", FakeV1{}, nullptr, TvErrorKind::InvalidApk, "", 2},
        {"a failing dialogue request does not stop the install", broken_dialogue, "a.apk", std::nullopt, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = serve(c.fake);
        auto client = client_for(server->port());
        const auto path = c.apk_name ? apk(c.apk_name, 1000) : dir_ / "missing.apk";
        auto outcome = begin_install(InstallRequest{client->tv(loopback(2)), path, nullptr, 1});
        EXPECT_EQ(server->requests().size(), c.requests);
        if (!c.kind) {
            EXPECT_TRUE(outcome) << outcome.error().to_string();
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind, *c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(outcome.error().message, c.message);
        }
        if (c.kind == TvErrorKind::InvalidApk) {
            EXPECT_TRUE(outcome.error().message.starts_with(path.string() + ": "));
            EXPECT_EQ(outcome.error().source, nullptr);
        }
    }
}

TEST_F(InstallTest, FileNamesThatCannotTravelAsTheyAre) {
    // A line feed gives the fallback name in both places.
    {
        FakeV1 fake;
        auto server = serve(fake);
        auto client = client_for(server->port());
        auto outcome = begin_install(InstallRequest{client->tv(loopback(2)), apk("bad\nname.apk", 10), nullptr, 1});
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        const auto upload = server->requests().at(2);
        EXPECT_EQ(upload.head.headers.at("filename"), "app.apk");
        EXPECT_TRUE(upload.body.starts_with(expected_head("app.apk")));
    }
    // A carriage return is never sent as a header: the upload fails unsent.
    {
        FakeV1 fake;
        auto server = serve(fake);
        auto client = client_for(server->port());
        auto outcome = begin_install(InstallRequest{client->tv(loopback(2)), apk("bad\rname.apk", 10), nullptr, 1});
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message.starts_with("upload: ")) << outcome.error().message;
        EXPECT_EQ(server->requests().size(), 2u);
    }
}

// A protocol-2 TV: liveness, requestAuth and the install service's wake-up.
struct FakeV2 {
    std::string alive = ok(R"({"data":{"version":16777493}})");
    std::string auth = ok(R"({"code":60000,"resp_data":{"tv_id":"tv"}})");
    std::string wake = ok("");
    std::chrono::milliseconds wake_delay{0};
};

class ProtocolTwoTest : public InstallTest {
protected:
    void start(const FakeV2& fake) {
        fake_ = fake;
        control_ = std::make_unique<LoopbackHttpServer>(
            [this](const std::string& r) {
                const auto head = testing::parse_request_head(r);
                if (head.target.find("isAlive") != std::string::npos) return fake_.alive;
                return fake_.auth;
            },
            LoopbackServerOptions{"127.0.0.3", 0, false});
        install_ = std::make_unique<LoopbackHttpServer>(
            [this](const std::string&) {
                std::this_thread::sleep_for(fake_.wake_delay);
                return fake_.wake;
            },
            LoopbackServerOptions{"127.0.0.3", 0, false});
        ClientConfig config;
        config.control_port = control_->port();
        config.install_port = install_->port();
        config.request_timeout = std::chrono::milliseconds(700);
        config.store = store_;
        client_ = *Client::create(config);
    }
    void pair() {
        ASSERT_TRUE(store_->put(loopback(3), PairingRecord{"airkan-00000000000000ff", "KEY", "tv", {}, {}, 0}));
    }
    InstallOutcome install(std::optional<int> protocol) {
        return begin_install(InstallRequest{client_->tv(loopback(3)), dir_ / "x.apk", nullptr, protocol});
    }

    FakeV2 fake_;
    std::shared_ptr<MemoryPairingStore> store_ = std::make_shared<MemoryPairingStore>();
    std::unique_ptr<LoopbackHttpServer> control_;
    std::unique_ptr<LoopbackHttpServer> install_;
    std::shared_ptr<Client> client_;
};

TEST_F(ProtocolTwoTest, WithoutAStoredPairingNothingIsInstalled) {
    FakeV2 fake;
    fake.alive = ok("{}");  // no version: treated as protocol 2
    start(fake);
    auto outcome = install(std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, TvErrorKind::NotPaired);
    EXPECT_EQ(outcome.error().to_string(), "not paired with this TV: call Tv::pair first (not paired)");
    EXPECT_EQ(control_->requests().size(), 1u) << "only the liveness request";
    EXPECT_TRUE(install_->requests().empty());
}

TEST_F(ProtocolTwoTest, TheWakeUpDecidesTheOutcome) {
    struct Case {
        const char* what;
        std::string wake;
        std::chrono::milliseconds delay;
        std::optional<TvErrorKind> kind;
    };
    const Case cases[] = {
        {"answered", ok(""), {}, std::nullopt},
        {"answered 500", reply(500, "Internal Server Error", ""), {}, std::nullopt},
        {"timed out", ok(""), std::chrono::milliseconds(1500), std::nullopt},
        {"404", reply(404, "Not Found", ""), {}, TvErrorKind::Unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeV2 fake;
        fake.wake = c.wake;
        fake.wake_delay = c.delay;
        start(fake);
        pair();
        auto outcome = install(2);
        ASSERT_EQ(outcome.has_value(), !c.kind) << (outcome ? "" : outcome.error().to_string());
        if (c.kind) {
            EXPECT_EQ(outcome.error().kind, *c.kind);
            EXPECT_EQ(outcome.error().message,
                      "install service returned 404 Not Found: remote APK installation is disabled by policy on "
                      "this TV firmware");
        } else {
            auto* ready = std::get_if<ReadyForProtocol2>(&*outcome);
            ASSERT_NE(ready, nullptr);
            EXPECT_EQ(ready->record.device_id, "airkan-00000000000000ff");
        }
        EXPECT_EQ(install_->requests().at(0).head.target, "/phoneappinstallv2?query=checkSessionId");
        install_.reset();  // waits out a delayed answer
    }
}

TEST_F(ProtocolTwoTest, AnInstallServiceThatIsNotThereIsUnreachable) {
    start(FakeV2{});
    pair();
    const auto port = install_->port();
    install_.reset();
    ClientConfig config;
    config.control_port = control_->port();
    config.install_port = port;
    config.store = store_;
    client_ = *Client::create(config);
    auto outcome = install(2);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, TvErrorKind::Unreachable);
    EXPECT_TRUE(outcome.error().message.starts_with("cannot reach the install service (port 9095): "));
}

}  // namespace
}  // namespace ostrel::tv
