// Who a token belongs to and how an identity is shown: the identity request
// against a loopback service, its reply and error records, the display cache
// file, the avatar cache with a scripted transport (and the real one's
// redirect guard and size cap on loopback), and the snapshot scripts get.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cloud_fakes.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/cloud/identity.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::run_awaitable;
using testing::FakeHost;
using testing::http_answer;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

class Identity : public ::testing::Test {
protected:
    Identity() {
        host_->state_dir = temp_.path() / "state";
        host_->cache = temp_.path() / "cache";
        session_.scope_key = "ostrel.test";
        session_.app_id = "app.one";
        session_.server = " https://cloud.example/ ";
        session_.adapter = host_;
    }
    ostrel::testing::TempDir temp_;
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<CloudRuntime> runtime_ = std::make_shared<CloudRuntime>(CloudRuntimeConfig{});
    CloudSession session_;
};

TEST(IdInfoRecords, RepliesAreReadLenientlyButStrictlyTyped) {
    struct Case {
        std::string body;
        std::optional<IdInfoResponse> expected;  // none: refused
    };
    const Case cases[] = {
        {R"({"tenant":{"id":"t1"}})", IdInfoResponse{{"t1", "", "", ""}, std::nullopt, "{}"}},
        {R"({"tenant":{"id":"t1","x":[1]},"user":null,"more":true,"extra":[1,"a"]})",
         IdInfoResponse{{"t1", "", "", ""}, std::nullopt, R"([1,"a"])"}},
        {R"({"tenant":["t1","Name","N","https://l"],"user":["u","Ann","https://a"]})",
         IdInfoResponse{{"t1", "Name", "N", "https://l"}, IdInfoUser{"u", "Ann", "https://a"}, "{}"}},
        {R"({"tenant":{"id":"t1","name":null}})", std::nullopt},
        {R"({"tenant":{"id":"t1"},"user":{"id":"u","name":"Ann"}})", std::nullopt},
        {R"({"tenant":{"id":"t1"},"tenant":{"id":"t2"}})", std::nullopt},
        {R"({"tenant":["t1"],"user":["u","Ann"]})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_idinfo_response(c.body);
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.body << ": " << parsed.error().text;
            EXPECT_EQ(*parsed, *c.expected) << c.body;
        } else {
            EXPECT_FALSE(parsed) << c.body;
        }
    }
    const auto duplicate = parse_idinfo_response(R"({"tenant":{"id":"t1"},"tenant":{"id":"t2"}})");
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().text.find("duplicate field `tenant`"), std::string::npos) << duplicate.error().text;
    const auto short_user = parse_idinfo_response(R"({"tenant":["t1"],"user":["u","Ann"]})");
    ASSERT_FALSE(short_user);
    EXPECT_NE(short_user.error().text.find("invalid length 2, expected struct IdInfoUser with 3 elements"),
              std::string::npos)
        << short_user.error().text;
}

TEST(IdentityDisplayFile, AnotherVersionIsToldApartFromADamagedFile) {
    // The cache drops both, but only a damaged file is worth a warning.
    const auto other = parse_cached_identity_display(R"({"version":2,"tenant_name":"x","tenant_short_name":"","logo_url":""})");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), (CloudClientError{CloudClientError::Kind::OtherVersion, {}}));
    const auto damaged = parse_cached_identity_display(R"({"version":1,"tenant_name":"x"})");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, CloudClientError::Kind::Malformed);
    EXPECT_NE(damaged.error().text.find(" at line 1 column "), std::string::npos) << damaged.error().text;
}

TEST(IdInfoRecords, ErrorRepliesNameTheirDetailAndCode) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {403, R"({"error":"forbidden","message":""})", "E_PERMISSION_DENIED", "Cloud IdInfo failed. (forbidden)"},
        {409, R"({"error":"conflict","message":"busy"})", "E_INVALID_ARG", "Cloud IdInfo failed. (conflict: busy)"},
        {502, "<html>bad</html>", "E_NETWORK", "Cloud IdInfo failed. (HTTP 502)"},
        {302, "", "E_NETWORK", "Cloud IdInfo failed. (HTTP 302)"},
        {401, R"({"error":"expired","message":null})", "E_PERMISSION_DENIED", "Cloud IdInfo failed. (expired)"},
    };
    for (const auto& c : cases) {
        const auto error = idinfo_error_from_response(c.status, c.body);
        EXPECT_EQ(error.code, c.code) << c.status;
        EXPECT_EQ(error.message, c.message) << c.status;
        EXPECT_FALSE(error.data);
    }
}

TEST_F(Identity, TheRequestCarriesTheTrimmedTokenAndClassifiesTheStatus) {
    std::atomic<int> status = 200;
    LoopbackHttpServer server([&](const std::string&) {
        if (status == 200) return http_answer(200, R"({"tenant":{"id":"t1","name":"Acme"},"user":null})");
        if (status == 204) return http_answer(204, "");
        if (status == 401) return http_answer(401, "nope");
        if (status == 404) return http_answer(404, R"({"error":"gone"})");
        return http_answer(403, R"({"error":"forbidden"})");
    });
    DiscoveryConfig discovery;
    discovery.idinfo_endpoint = "  " + server.origin() + "/idinfo  ";

    auto identity = run_awaitable(fetch_idinfo(session_, discovery, "\t token-1 \n"));
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->kind, IdInfoOutcome::Kind::Identity);
    EXPECT_EQ(identity->identity.tenant.name, "Acme");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& head = requests[0].head;
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/idinfo");
    EXPECT_EQ(head.headers.at("authorization"), "Bearer token-1");
    EXPECT_EQ(head.headers.at("accept"), "application/json");
    EXPECT_EQ(head.headers.at("x-ov-device-id"), "fingerprint");

    status = 204;
    auto empty = run_awaitable(fetch_idinfo(session_, discovery, "token-1"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "E_NETWORK");
    EXPECT_TRUE(empty.error().message.starts_with("Cloud service returned an invalid idinfo response. ("));
    status = 401;
    auto refused = run_awaitable(fetch_idinfo(session_, discovery, "token-1"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, IdInfoOutcome::Kind::Unauthorized);
    EXPECT_EQ(refused->body, "nope");
    status = 404;
    auto gone = run_awaitable(fetch_idinfo(session_, discovery, "token-1"));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, IdInfoOutcome::Kind::NotFound);
    status = 403;
    auto denied = run_awaitable(fetch_idinfo(session_, discovery, "token-1"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), ApiError::make("E_PERMISSION_DENIED", "Cloud IdInfo failed. (forbidden)"));

    // The endpoint is checked first, then the token; neither sends anything.
    const auto sent = server.requests().size();
    DiscoveryConfig blank;
    blank.idinfo_endpoint = "   ";
    EXPECT_EQ(run_awaitable(fetch_idinfo(session_, blank, "  ")).error(),
              ApiError::make("E_NOT_FOUND", "Cloud authentication is unavailable."));
    EXPECT_EQ(run_awaitable(fetch_idinfo(session_, discovery, " \t ")).error(),
              ApiError::make("E_PERMISSION_DENIED", "IdInfo requires a bearer access token."));
    DiscoveryConfig plain;
    plain.idinfo_endpoint = "http://cloud.example/idinfo";
    EXPECT_EQ(run_awaitable(fetch_idinfo(session_, plain, "token-1")).error().code, "E_NOT_SUPPORTED")
        << "a token never travels in the clear to a remote host, and no retry sends it later";
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(Identity, TheDisplayFileIsCompactVersionOneWithoutExtraAndAtMostTheLimit) {
    orvane::log::testing::LogCapture logs;
    IdentityDisplay display{"Acme", "AC", "https://logo", std::nullopt, std::nullopt, std::nullopt, R"({"k":1})"};
    persist_identity_display(*runtime_, session_, "t1", display);
    const auto path = identity_display_path(session_, "t1");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), temp_.path() / "state/orvane/cloud/identity-display");
    EXPECT_EQ(read_text(*path), R"({"version":1,"tenant_name":"Acme","tenant_short_name":"AC",)"
                                R"("logo_url":"https://logo","user_id":null,"user_name":null,"user_avatar":null})");
    EXPECT_EQ(cached_identity_display(*runtime_, session_, "t1"), display) << "memory keeps extra";
    EXPECT_EQ(files_in(path->parent_path()), 1u) << "no temporary file left";

    // Exactly at the limit is written; one byte more is not and names the limit.
    IdentityDisplay large = display;
    const std::size_t base = cached_identity_display_text(large).size();
    large.tenant_name += std::string(kIdentityDisplayLimit - base, 'x');
    ASSERT_EQ(cached_identity_display_text(large).size(), kIdentityDisplayLimit);
    persist_identity_display(*runtime_, session_, "t1", large);
    EXPECT_EQ(read_text(*path).size(), kIdentityDisplayLimit);
    IdentityDisplay over = large;
    over.tenant_name += "x";
    persist_identity_display(*runtime_, session_, "t1", over);
    EXPECT_EQ(read_text(*path).size(), kIdentityDisplayLimit) << "the earlier file stays";
    EXPECT_EQ(logs.count_containing("persist identity display cache failed: identity display exceeds the cache limit"),
              1u);
    EXPECT_EQ(cached_identity_display(*runtime_, session_, "t1"), over) << "memory is still updated";

    // A state folder that cannot be made: logged, memory still updated.
    std::ofstream(temp_.path() / "blocked") << "file";
    host_->state_dir = temp_.path() / "blocked";
    persist_identity_display(*runtime_, session_, "t2", display);
    EXPECT_EQ(cached_identity_display(*runtime_, session_, "t2"), display);
    EXPECT_EQ(logs.count_containing("persist identity display cache failed: create '"), 1u);

    host_->state_dir = temp_.path() / "state";
    remove_identity_display(*runtime_, session_, "t1");
    EXPECT_FALSE(cached_identity_display(*runtime_, session_, "t1"));
    EXPECT_FALSE(fs::exists(*path));
}

TEST_F(Identity, AFailedReplaceLeavesTheOldFileAndNoTemporaryOne) {
    const auto target = temp_.path() / "d" / "file.json";
    ASSERT_TRUE(write_file_atomic(target, "one"));
    EXPECT_EQ(read_text(target), "one");
    fs::remove(target);
    fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
    const auto failed = write_file_atomic(target, "two");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, CloudClientError::Kind::Io);
    EXPECT_TRUE(to_string(failed.error()).starts_with("write '")) << to_string(failed.error());
    EXPECT_EQ(files_in(temp_.path() / "d"), 1u) << "only the folder in the way";
    EXPECT_EQ(to_string(write_file_atomic("file-without-parent", "x").error()), "'file-without-parent' has no parent");
}

TEST_F(Identity, TheAvatarTaskKeepsOneFileAndOnlyLogsWhatItRefuses) {
    orvane::log::testing::LogCapture logs;
    struct Answer {
        std::uint16_t status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body = "image";
        bool oversize = false;
    } answer;
    int fetches = 0;
    const AvatarFetch fetch = [&](const std::string&) -> std::expected<AvatarReply, CloudClientError> {
        ++fetches;
        return AvatarReply{answer.status, answer.headers, answer.body, answer.oversize};
    };
    IdentityDisplay display;
    display.user_id = "u";
    const auto run = [&](std::string avatar) {
        display.user_avatar = std::move(avatar);
        cache_identity_avatar(session_, "t1", display, fetch);
    };
    const auto dir = *identity_avatar_dir(session_, "t1");
    const std::string jpeg_url = "https://cdn.example/me.JPEG?size=2#x";
    const std::string stem = avatar_url_digest(jpeg_url);

    answer.headers = {{"content-type", " image/JPG; charset=x"}};
    run("  " + jpeg_url + " ");
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(fs::is_regular_file(dir / (stem + ".jpg")));
    EXPECT_EQ(files_in(dir), 1u);

    // A cached copy of the same URL is reused without a download; strays go.
    std::ofstream(dir / "stray.png") << "x";
    run(jpeg_url);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(files_in(dir), 1u);

    // Refusals: a plain or upper-case scheme fetches nothing; the others are logged.
    run("http://cdn.example/a.png");
    run("HTTPS://cdn.example/a.png");
    EXPECT_EQ(fetches, 1);
    struct Refusal {
        Answer answer;
        std::string url;
        std::string message;
    };
    const Refusal refusals[] = {
        {{304, {}, "", false}, "https://cdn.example/a.png", "download avatar returned HTTP 304 Not Modified"},
        {{404, {}, "", false}, "https://cdn.example/b.png", "download avatar returned HTTP 404 Not Found"},
        {{200, {{"content-length", "+1048577"}}, "", false}, "https://cdn.example/c.png",
         "identity avatar exceeds 1 MiB"},
        {{200, {}, "", true}, "https://cdn.example/d.png", "identity avatar exceeds 1 MiB"},
        {{200, {{"content-type", "application/octet-stream"}}, "x", false}, "https://cdn.example/e",
         "identity avatar is not a supported image type"},
    };
    for (const auto& refusal : refusals) {
        answer = refusal.answer;
        const auto before = logs.count_containing("[orvane-cloud] " + refusal.message);
        run(refusal.url);
        EXPECT_EQ(logs.count_containing("[orvane-cloud] " + refusal.message), before + 1) << refusal.url;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / (stem + ".jpg"))) << "a failed run leaves the cached file";

    // An unknown content type falls back to the URL's extension.
    answer = Answer{200, {{"content-type", "application/octet-stream"}}, "webp", false};
    run("https://cdn.example/new.webp");
    EXPECT_TRUE(fs::is_regular_file(dir / (avatar_url_digest("https://cdn.example/new.webp") + ".webp")));
    EXPECT_EQ(files_in(dir), 1u);
}

TEST_F(Identity, ACachedAvatarCountsOnlyAsAPlainFileOfOneByteToOneMebibyte) {
    const auto dir = temp_.path() / "avatars";
    fs::create_directories(dir);
    const auto sized = [&](const std::string& name, std::uintmax_t size) {
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, size);
    };
    sized("s.png", 0);
    fs::create_directories(dir / "s.jpg");
    sized("s.webp", kAvatarLimit + 1);
    sized("target.gif", 1);
    fs::create_symlink(dir / "target.gif", dir / "s.gif");
    EXPECT_FALSE(find_cached_avatar(dir, "s", std::string("png")));
    sized("s.avif", kAvatarLimit);
    EXPECT_EQ(find_cached_avatar(dir, "s", std::string("png")), dir / "s.avif");
    sized("s.heic", 5);
    EXPECT_EQ(find_cached_avatar(dir, "s", std::string("heic")), dir / "s.heic") << "the URL's extension first";
    EXPECT_EQ(avatar_extension_from_url("https://x/a.JPEG?q=1.png"), std::optional<std::string>("jpg"));
    EXPECT_EQ(avatar_extension_from_url("https://x/a.svg"), std::nullopt);
    EXPECT_EQ(avatar_url_digest(" https://x/a ").size(), 43u);
}

TEST_F(Identity, TheRealTransportFollowsOnlyARedirectToTheSameAddressAndCutsOffBigBodies) {
    std::atomic<int> seen = 0;
    LoopbackHttpServer server([&](const std::string& head) {
        const auto target = ostrel::testing::parse_request_head(head).target;
        if (target == "/same" && seen++ == 0) return std::string("HTTP/1.1 302 Found\r\nLocation: /same\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        if (target == "/same") return http_answer(200, "png", "Content-Type: image/png\r\n");
        if (target == "/away") return std::string("HTTP/1.1 302 Found\r\nLocation: /other\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Two mebibytes with no length announced.
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(2 * kAvatarLimit, 'x');
    });
    const auto fetch = https_avatar_fetch();
    auto same = fetch(server.origin() + "/same");
    ASSERT_TRUE(same) << to_string(same.error());
    EXPECT_EQ(same->body, "png");
    EXPECT_TRUE(std::ranges::count(same->headers, std::pair<std::string, std::string>("content-type", "image/png")));
    auto away = fetch(server.origin() + "/away");
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error(), (CloudClientError{CloudClientError::Kind::Fetch,
                                              "Identity asset request left its IdInfo-provided URL"}));
    auto big = fetch(server.origin() + "/big");
    ASSERT_TRUE(big) << to_string(big.error());
    EXPECT_TRUE(big->oversize);
    EXPECT_TRUE(big->body.empty());
}

TEST_F(Identity, PersistingADisplayWithAnHttpsAvatarStartsTheDownloadInTheBackground) {
    std::atomic<int> fetches = 0;
    set_avatar_fetch(*runtime_, [&](const std::string&) -> std::expected<AvatarReply, CloudClientError> {
        ++fetches;
        return AvatarReply{200, {{"content-type", "image/png"}}, "png", false};
    });
    IdentityDisplay display;
    display.user_id = "u";
    display.user_avatar = "http://cdn.example/a.png";
    persist_identity_display(*runtime_, session_, "t1", display);
    display.user_avatar = " https://cdn.example/a.png ";
    persist_identity_display(*runtime_, session_, "t1", display);
    const auto dir = *identity_avatar_dir(session_, "t1");
    EXPECT_TRUE(ostrel::testing::eventually([&] { return files_in(dir) == 1; }));
    EXPECT_EQ(fetches.load(), 1);
}

TEST_F(Identity, SnapshotsComeFromMemoryThenTheFileThenTheRecord) {
    StoredTenant tenant;
    tenant.id = "t1";
    tenant.tenant_name = "Stored";
    tenant.user_id = "u";
    tenant.extra_data = R"({"e":true})";
    auto from_record = build_identity_snapshot(*runtime_, session_, tenant, true);
    EXPECT_EQ(*serialize_identity_snapshot(from_record),
              R"({"tenant":{"id":"t1","name":"Stored","shortName":"","logoUrl":""},"active":true,)"
              R"("user":{"id":"u","name":"","avatar":""},"extra":{"e":true}})");

    // A display file from an earlier run.
    IdentityDisplay display{"File", "F", "", std::nullopt, std::nullopt, std::nullopt, "{}"};
    ASSERT_TRUE(write_file_atomic(*identity_display_path(session_, "t1"), cached_identity_display_text(display)));
    auto from_file = build_identity_snapshot(*runtime_, session_, tenant, false);
    EXPECT_EQ(*serialize_identity_snapshot(from_file),
              R"({"tenant":{"id":"t1","name":"File","shortName":"F","logoUrl":""},"active":false,"extra":{}})")
        << "no user: exactly tenant, active and extra, which the file does not keep";
    EXPECT_TRUE(cached_identity_display(*runtime_, session_, "t1")) << "the file's content is now in memory";

    // An oversize file is deleted and not used.
    remove_identity_display(*runtime_, session_, "t1");
    const auto path = *identity_display_path(session_, "t1");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(kIdentityDisplayLimit + 1, ' ');
    EXPECT_EQ(build_identity_snapshot(*runtime_, session_, tenant, true).tenant_name, "Stored");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Identity, ADisplayFileIsReadOnlyWhenItIsAWholeVersionOneRecordWithinTheLimit) {
    StoredTenant tenant;
    tenant.id = "t1";
    tenant.tenant_name = "Stored";
    const auto path = *identity_display_path(session_, "t1");
    fs::create_directories(path.parent_path());
    const std::string whole = R"({"version":1,"tenant_name":"File","tenant_short_name":"F","logo_url":"l"})";
    struct Case {
        std::string text;
        std::string shown;  // the tenant name the snapshot shows
        bool kept;
        std::string warning;  // a part of the one warning, or none
    };
    const std::vector<Case> cases = {
        {whole + std::string(kIdentityDisplayLimit - whole.size(), ' '), "File", true, ""},
        {whole + std::string(kIdentityDisplayLimit + 1 - whole.size(), ' '), "Stored", false,
         "' exceeds the display cache limit"},
        {R"({"version":2,"tenant_name":"File","tenant_short_name":"F","logo_url":"l"})", "Stored", false, ""},
        {R"({"version":256,"tenant_name":"File","tenant_short_name":"F","logo_url":"l"})", "Stored", false, "parse '"},
        {R"({"version":1,"tenant_name":"File","tenant_short_name":"F"})", "Stored", false, "missing field `logo_url`"},
        {R"({"version":1,"tenant_name":"File","tenant_name":"G","tenant_short_name":"F","logo_url":"l"})", "Stored",
         false, "duplicate field `tenant_name`"},
        {"{", "Stored", false, "parse '"},
        {R"([1,"Positional","P","l",null,null,null])", "Positional", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        remove_identity_display(*runtime_, session_, "t1");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << c.text;
        orvane::log::testing::LogCapture logs;
        EXPECT_EQ(build_identity_snapshot(*runtime_, session_, tenant, true).tenant_name, c.shown);
        EXPECT_EQ(fs::exists(path), c.kept);
        const auto warnings = logs.containing("[orvane-cloud] read identity display cache failed: ");
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].message().find(c.warning), std::string::npos) << warnings[0].message();
        }
    }
    remove_identity_display(*runtime_, session_, "t1");
    orvane::log::testing::LogCapture logs;
    EXPECT_EQ(build_identity_snapshot(*runtime_, session_, tenant, true).tenant_name, "Stored");
    EXPECT_TRUE(logs.containing("[orvane-cloud] read identity display cache failed").empty()) << "a missing file is silent";
}

TEST_F(Identity, ACachedAvatarIsGrantedOncePerAppSessionAndALinkNeverIs) {
    host_->grant_assets = true;
    const std::string url = "https://cdn.example/me.png";
    StoredTenant tenant;
    tenant.id = "t1";
    tenant.user_id = "u";
    const IdentityDisplay display{"T", "T", "", "u", "Ann", " " + url + " ", "{}"};
    ASSERT_TRUE(write_file_atomic(*identity_display_path(session_, "t1"), cached_identity_display_text(display)));
    const auto dir = *identity_avatar_dir(session_, "t1");
    fs::create_directories(dir);
    std::ofstream(temp_.path() / "elsewhere.png") << "image";
    const auto file = dir / (avatar_url_digest(url) + ".png");
    fs::create_symlink(temp_.path() / "elsewhere.png", file);
    const auto avatar = [&] { return build_identity_snapshot(*runtime_, session_, tenant, true).user->avatar; };
    EXPECT_EQ(avatar(), url) << "a link in the avatar folder is skipped: the remote address is shown";
    EXPECT_EQ(host_->assets_presented, 0);

    fs::remove(file);
    std::ofstream(file) << "image";
    EXPECT_EQ(avatar(), "asset://1/" + file.filename().string());
    EXPECT_EQ(avatar(), "asset://1/" + file.filename().string());
    EXPECT_EQ(host_->assets_presented, 1) << "the same session asks once";
    CloudSession other = session_;
    other.app_id = "app.two";
    EXPECT_EQ(build_identity_snapshot(*runtime_, other, tenant, true).user->avatar, "asset://2/" + file.filename().string());
    session_.app_generation = 1;
    EXPECT_EQ(avatar(), "asset://3/" + file.filename().string()) << "a new session of the app asks again";
    EXPECT_EQ(build_identity_snapshot(*runtime_, other, tenant, true).user->avatar, "asset://2/" + file.filename().string())
        << "another app's grant stays";
}

}  // namespace
}  // namespace ostrel::cloud
