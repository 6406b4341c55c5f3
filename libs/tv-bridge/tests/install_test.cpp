// `install(apk)`: the path in the mini-app's scope, the one descriptor read,
// pushed and uploaded, the install code with a fake airkan TV and its install
// service, the push and package manager of a fake adbd, and the progress rule.
#include "ostrel/tv/bridge/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ostrel/adb/command.h"
#include "ostrel/adb/testing/fake_adbd.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/tv/crypto.h"
#include "ostrel/tv/bridge/tv_bridge.h"
#include "fake_tv.h"
#include "script_fixture.h"

namespace ostrel::tv::bridge {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;
using fake_tv::http_reply;

std::string tv_key_b64() {
    static const std::string key = [] {
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(pkey, &der);
        std::string out = encode_b64(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
        EVP_PKEY_free(pkey);
        return out;
    }();
    return key;
}

// A zip whose one stored entry is `filler` bytes long, so the file is about that big.
void write_apk(const fs::path& path, std::size_t filler) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=store");
    archive_write_open_filename(a, path.c_str());
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "assets/blob");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(filler));
    archive_write_header(a, e);
    std::string bytes(filler, '\0');
    for (std::size_t i = 0; i < filler; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

// The host's answer for the tests: ov://userdata/ beneath `userdata`, other
// paths beneath `bundle`, and the resolver's refusals.
class TestServices final : public TvBridgeServices {
public:
    TestServices(fs::path userdata, fs::path bundle) : userdata_(std::move(userdata)), bundle_(std::move(bundle)) {}
    std::expected<ScopedFile, vesk::Error> resolve_app_file(const vesk::Context&, std::string_view path) const override {
        if (path.empty()) return std::unexpected(tv_api_error(kCodeInvalidArg, "empty path"));
        if (path.find("..") != std::string_view::npos)
            return std::unexpected(tv_api_error(kCodeInvalidArg, "directory traversal not allowed"));
        if (path.starts_with("http:")) return std::unexpected(tv_api_error(kCodeInvalidArg, "http URLs are not supported here"));
        if (path.starts_with("ov://userdata/")) return ScopedFile{userdata_, std::string(path.substr(14))};
        return ScopedFile{bundle_, std::string(path)};
    }

private:
    fs::path userdata_, bundle_;
};

// The TV-side service (isAlive, requestAuth) and the install service.
struct FakeInstallTv {
    FakeInstallTv()
        : control([this](const std::string& head) { return control_reply(head); }, LoopbackServerOptions{"127.0.0.5"}),
          install([this](const std::string& request) { return install_reply(request); },
                  LoopbackServerOptions{"127.0.0.5", 0, true}) {}

    std::string control_reply(const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        std::lock_guard lock(mutex);
        if (target.find("isAlive") != std::string::npos) {
            if (on_alive) on_alive();
            return http_reply(200, "OK", R"({"data":{"version":16777493}})");
        }
        if (trusted) return http_reply(200, "OK", R"({"code":60000,"resp_data":{"tv_id":"t"}})");
        return http_reply(200, "OK", R"({"code":60000,"resp_data":{"public_key":"x"}})");
    }

    std::string install_reply(const std::string& request) {
        const auto head_end = request.find("\r\n\r\n");
        auto head = ostrel::testing::parse_request_head(request.substr(0, head_end + 4));
        std::lock_guard lock(mutex);
        if (head.target == "/phoneappinstallv2?query=checkSessionId") return trigger;
        if (head.target.starts_with("/phoneappinstallv2?query=checkSessionId&session=")) {
            const auto code = head.target.substr(head.target.rfind('=') + 1);
            if (code == "9999") return http_reply(200, "OK", std::string(4 * 1024 * 1024 + 1, ' '));
            return http_reply(200, "OK", code == "1234" ? R"([200])" : R"({"data_status":401})");
        }
        uploads.push_back({head, request.substr(head_end + 4)});
        return upload_answer;
    }

    std::mutex mutex;
    bool trusted = true;
    std::string trigger = http_reply(200, "OK", "");
    std::string upload_answer = http_reply(200, "OK", "");
    std::function<void()> on_alive;
    std::vector<std::pair<ostrel::testing::HttpRequestHead, std::string>> uploads;
    LoopbackHttpServer control;
    LoopbackHttpServer install;
};

class InstallTest : public TvScriptFixture {
protected:
    void SetUp() override {
        TvScriptFixture::SetUp();
        fs::create_directories(dir / "userdata");
        fs::create_directories(dir / "bundle");
        fs::create_directories(dir / "outside");
        install_tv_bridge_services(std::make_shared<TestServices>(dir / "userdata", dir / "bundle"));
        store = std::make_shared<FilePairingStore>(dir / "airkan.json");
        PairingRecord record;
        record.device_id = "airkan-00ff";
        record.tv_pubkey_b64 = tv_key_b64();
        record.serial_num = 200;
        ASSERT_TRUE(store->put(fake_tv::kFakeTvAddress, record));
    }
    void TearDown() override {
        install_tv_bridge_services(nullptr);
        TvScriptFixture::TearDown();
    }

    // What the services are installed into.
    TvBridge bridge_;

    void expose_tv(FakeInstallTv& tv) {
        auto config = bridge_client_config(store);
        config.control_port = tv.control.port();
        config.install_port = tv.install.port();
        auto device = airkan_device(Client::create(std::move(config)).value()->tv(fake_tv::kFakeTvAddress));
        authorized = device.authorized;
        expose("dev", std::move(device));
    }

    // Runs an install of `apk`, handing over `codes` one per code event; gives
    // the events (compact JSON) and how the result ended.
    std::pair<std::vector<std::string>, std::string> install(std::string_view apk, std::vector<std::string> codes = {}) {
        auto list = nlohmann::json(codes).dump();
        const auto out = run_async(fmt::format(
            "const d = dev.install({}); d.result.catch(() => {{}}); const codes = {}; const seen = [];"
            "for await (const e of d.events) {{ seen.push(JSON.stringify(e));"
            "  if (e.kind === 'code') await d.submitCode(codes.shift() ?? ''); }}"
            "let end = 'ok'; try {{ await d.result; }} catch (e) {{ end = e.message; }}"
            "return JSON.stringify([seen, end]);",
            nlohmann::json(std::string(apk)).dump(), list));
        auto parsed = nlohmann::json::parse(out, nullptr, false);
        if (!parsed.is_array()) return {{}, out};
        return {parsed[0].get<std::vector<std::string>>(), parsed[1].get<std::string>()};
    }

    ostrel::testing::TempDir dir;
    std::shared_ptr<FilePairingStore> store;
    std::shared_ptr<std::atomic<bool>> authorized;
};

TEST_F(InstallTest, CodeThenUploadOfTheWholeFile) {
    FakeInstallTv tv;
    expose_tv(tv);
    const auto apk = dir / "userdata" / "demo-1.2.apk";
    write_apk(apk, 300000);
    const std::string bytes = ostrel::testing::read_file(apk);

    auto [events, end] = install("ov://userdata/demo-1.2.apk", {"12", " 1234 "});
    EXPECT_EQ(end, "ok");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], R"({"kind":"code","code":"install","retry":false})");
    EXPECT_EQ(events[1], R"({"kind":"code","code":"install","retry":true})");
    // Progress: from 0 to the whole file, one event per whole percent.
    EXPECT_EQ(events[2], fmt::format(R"({{"kind":"progress","sent":0,"total":{}}})", bytes.size()));
    EXPECT_EQ(events.back(), fmt::format(R"({{"kind":"progress","sent":{0},"total":{0}}})", bytes.size()));
    std::set<std::uint64_t> percents;
    for (std::size_t i = 2; i < events.size(); ++i) {
        const auto e = nlohmann::json::parse(events[i]);
        EXPECT_TRUE(percents.insert(e["sent"].get<std::uint64_t>() * 100 / bytes.size()).second) << events[i];
    }

    ASSERT_EQ(tv.uploads.size(), 1u);
    const auto& [head, body] = tv.uploads[0];
    EXPECT_EQ(head.method, "POST");
    EXPECT_TRUE(head.target.starts_with("/phoneappinstallv2?session=1234&device_id=airkan-00ff&magic=")) << head.target;
    const auto encrypt = head.target.substr(head.target.find("&tail=0&encrypt=") + 16);
    EXPECT_EQ(encrypt.find_first_of("+/$="), std::string::npos);  // percent-encoded
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(body.size()));
    EXPECT_EQ(head.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(head.headers.count("expect"), 0u);
    const std::string boundary(kCodeUploadBoundary);
    EXPECT_EQ(head.headers.at("content-type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(body, "--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"demo-1.2.apk\"\r\n"
                        "Content-Type: application/vnd.android.package-archive\r\n\r\n" +
                        bytes + "\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(store->get(fake_tv::kFakeTvAddress).value()->serial_num, 210u);

    // A name that cannot stand in the quoted form field travels as app.apk.
    write_apk(dir / "userdata" / "we\"ird.apk", 100);
    EXPECT_EQ(install("ov://userdata/we\"ird.apk", {"1234"}).second, "ok");
    ASSERT_EQ(tv.uploads.size(), 2u);
    EXPECT_NE(tv.uploads[1].second.find("filename=\"app.apk\""), std::string::npos);
}

TEST_F(InstallTest, TheFileIsOpenedOnceBeneathTheAppRoot) {
    FakeInstallTv tv;
    expose_tv(tv);
    write_apk(dir / "outside" / "secret.apk", 1000);
    fs::create_symlink(dir / "outside" / "secret.apk", dir / "userdata" / "link.apk");
    fs::create_directory_symlink(dir / "outside", dir / "userdata" / "sub");
    for (const auto* path : {"ov://userdata/link.apk", "ov://userdata/sub/secret.apk"}) {
        auto [events, end] = install(path);
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(end.starts_with("E_TV_INVALID_APK: " + (dir / "userdata").string())) << end;
    }
    EXPECT_TRUE(tv.uploads.empty());

    // The file swapped for another after it was opened: the opened one travels.
    write_apk(dir / "userdata" / "app.apk", 5000);
    const std::string original = ostrel::testing::read_file(dir / "userdata" / "app.apk");
    tv.on_alive = [&] { fs::rename(dir / "outside" / "secret.apk", dir / "userdata" / "app.apk"); };
    auto [events, end] = install("ov://userdata/app.apk", {"1234"});
    EXPECT_EQ(end, "ok");
    ASSERT_EQ(tv.uploads.size(), 1u);
    EXPECT_NE(tv.uploads[0].second.find(original), std::string::npos);
}

TEST_F(InstallTest, RefusalsBeforeAnythingIsSent) {
    FakeInstallTv tv;
    expose_tv(tv);
    const std::pair<const char*, const char*> refused[] = {
        {"", "E_TV_INVALID_ARG: empty path"},
        {"ov://userdata/../x.apk", "E_TV_INVALID_ARG: directory traversal not allowed"},
        {"http://host/x.apk", "E_TV_INVALID_ARG: http URLs are not supported here"},
    };
    for (const auto& [path, message] : refused) {
        auto [events, end] = install(path);
        EXPECT_TRUE(events.empty()) << path;
        EXPECT_EQ(end, message);
    }
    testing::write_file(dir / "bundle" / "notes.apk", "text");
    auto [events, end] = install("notes.apk");
    EXPECT_TRUE(end.starts_with("E_TV_INVALID_APK: " + (dir / "bundle" / "notes.apk").string() + ": not a zip archive: "))
        << end;
    EXPECT_TRUE(tv.control.requests().empty());

    EXPECT_EQ(thrown_by("dev.install()"), "TypeError|E_INVALID_ARG|1 arguments required, but 0 found");
    EXPECT_EQ(thrown_by("dev.install(Symbol())").substr(0, 16), "TypeError|E_TYPE");
    install_tv_bridge_services(nullptr);
    EXPECT_EQ(install("ov://userdata/x.apk").second, "E_TV_INTERNAL: caller has no app scope");
}

TEST_F(InstallTest, WhatTheTvSaysDecidesTheAuthorisedFlag) {
    FakeInstallTv tv;
    expose_tv(tv);
    write_apk(dir / "userdata" / "a.apk", 100);
    authorized->store(true);
    {
        std::lock_guard lock(tv.mutex);
        tv.trigger = http_reply(404, "Not Found", "");
    }
    EXPECT_EQ(install("ov://userdata/a.apk").second,
              "E_TV_UNSUPPORTED: install service returned 404 Not Found: remote APK installation is disabled by policy "
              "on this TV firmware");
    EXPECT_TRUE(authorized->load());
    {
        std::lock_guard lock(tv.mutex);
        tv.trigger = http_reply(200, "OK", "");
    }
    // Five wrong codes, a resend between them keeping the count.
    EXPECT_EQ(install("ov://userdata/a.apk", {"1", "2222", "3333", "44445", "5555"}).second,
              "E_TV_WRONG_CODE: 5 wrong codes; start again");
    {
        std::lock_guard lock(tv.mutex);
        tv.upload_answer = http_reply(413, "Too Large", "too big");
    }
    EXPECT_EQ(install("ov://userdata/a.apk", {"1234"}).second, "E_TV_INSTALL_FAILED: TV returned HTTP 413: too big");
    // A reply past 4 MiB is not read to its end.
    EXPECT_EQ(install("ov://userdata/a.apk", {"9999"}).second, "E_TV_PROTOCOL: checkSessionId: reply too large");
    EXPECT_TRUE(authorized->load());
    {
        std::lock_guard lock(tv.mutex);
        tv.trusted = false;
    }
    EXPECT_EQ(install("ov://userdata/a.apk").second,
              "E_TV_UNAUTHORIZED: the TV no longer trusts this client: pair again");
    EXPECT_FALSE(authorized->load());
}

TEST_F(InstallTest, CancelWhileACodeIsAwaited) {
    FakeInstallTv tv;
    expose_tv(tv);
    write_apk(dir / "userdata" / "a.apk", 100);
    EXPECT_EQ(run_async("const d = dev.install('ov://userdata/a.apk'); d.result.catch(() => {});"
                        "await d.events.next(); await d.cancel();"
                        "let end; try { await d.result; } catch (e) { end = e.message; }"
                        "const after = await d.submitCode('1234').then(() => 'queued', (e) => e.message);"
                        "return end + '|' + after + '|' + (await d.events.next()).done;"),
              "E_TV_CANCELLED: install cancelled|E_TV_INVALID_ARG: the install has finished|true");
    EXPECT_TRUE(tv.uploads.empty());
}

TEST_F(InstallTest, OneProgressEventPerWholePercent) {
    const std::pair<std::uint64_t, std::uint64_t> reports[] = {
        {0, 1000}, {5, 1000}, {9, 1000}, {10, 1000},
        {0, 1000},          // falling back is reported too
        {7, 0}, {7, 0},     // a total of 0 counts as 100 %
    };
    auto dialogue = start_dialogue(context_, "install", [&reports](const DialogueIo& io) -> std::expected<void, vesk::Error> {
        ProgressReporter reporter(io);
        const auto progress = reporter.callback();
        for (const auto& [sent, total] : reports) progress(sent, total);
        return {};
    });
    ASSERT_TRUE(dialogue);
    ASSERT_TRUE(context_.set_global("d", *dialogue));
    EXPECT_EQ(run_async("const seen = []; for await (const e of d.events) seen.push(e.sent + '/' + e.total);"
                        "return seen.join();"),
              "0/1000,10/1000,0/1000,7/0");
}

TEST_F(InstallTest, AdbPushAndPackageManager) {
    const auto key = adb::RsaKey::generate().value();
    adb::testing::FakeAdbd::Options options;
    options.accepted_keys = {key};
    std::mutex said_mutex;
    std::string pm_answer = "Success\n";
    options.on_service = [&](std::string_view service) -> std::optional<std::string> {
        std::lock_guard lock(said_mutex);
        if (service.find("'pm'") != std::string_view::npos) return pm_answer + std::string(adb::kExitMarker) + "0\n";
        return std::string(adb::kExitMarker) + "0\n";
    };
    adb::testing::FakeAdbd fake(std::move(options));
    auto device = adb_device(adb_device_handle("127.0.0.1", fake.port(), key));
    authorized = device.authorized;
    expose("dev", std::move(device));
    write_apk(dir / "userdata" / "a.apk", 200000);
    const std::string bytes = ostrel::testing::read_file(dir / "userdata" / "a.apk");

    auto [events, end] = install("ov://userdata/a.apk");
    EXPECT_EQ(end, "ok");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), fmt::format(R"({{"kind":"progress","sent":{0},"total":{0}}})", bytes.size()));
    const auto seen = fake.seen();
    ASSERT_EQ(seen.pushed.size(), 1u);
    const auto& [remote, content] = *seen.pushed.begin();
    EXPECT_TRUE(remote.starts_with("/data/local/tmp/ostrel-")) << remote;
    EXPECT_EQ(content, bytes);
    ASSERT_EQ(seen.services.size(), 3u);
    EXPECT_EQ(seen.services[0], "sync:");
    EXPECT_NE(seen.services[1].find("'pm' 'install' '-r' '" + remote + "'"), std::string::npos);
    EXPECT_NE(seen.services[2].find("'rm' '-f' '" + remote + "'"), std::string::npos);

    {
        std::lock_guard lock(said_mutex);
        pm_answer = "Failure [INSTALL_FAILED_OLDER_SDK]\n";
    }
    EXPECT_EQ(install("ov://userdata/a.apk").second, "E_TV_INSTALL_FAILED: pm install failed: Failure [INSTALL_FAILED_OLDER_SDK]");

    // A device that no longer takes the key: unauthorised from now on.
    adb::testing::FakeAdbd stranger(adb::testing::FakeAdbd::Options{});
    auto other = adb_device(adb_device_handle("127.0.0.1", stranger.port(), key));
    other.authorized->store(true);
    auto flag = other.authorized;
    expose("dev", std::move(other));
    EXPECT_EQ(install("ov://userdata/a.apk").second, "E_TV_UNAUTHORIZED: the device did not accept this host's key");
    EXPECT_FALSE(flag->load());
}

}  // namespace
}  // namespace ostrel::tv::bridge
