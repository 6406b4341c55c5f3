// Update package download against a loopback HTTP server: attempts, waits,
// resumption, checksums, names, the record, and the protocols allowed.
#include <gtest/gtest.h>

#include <atomic>


#include "http_test_server.h"
#include "instance_test_support.h"
#include "orvane/ovapp/update/package_download.h"
#include "package_test_support.h"
#include "update/process_state.h"
#include "ostrel/testing/run_awaitable.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;
using Response = HttpTestServer::Response;

namespace {

// Runs downloads to their end against a server whose handler each test supplies, then checks the
// returned error, the requests the server saw and the files left behind. Handlers either serve a
// body through HttpTestServer::serve, which answers range requests, or return a fixed response.
// The fixture shortens the retry waits, so failing runs stay quick. The later tests go one layer
// up: download_ovapp_update chooses the file name itself and stores a record, which the tests read
// back.
const std::string kBody = std::string(300'000, 'p') + "end";
// SHA-256 of kBody.
std::string body_digest() {
    // Hashed once, on the first call, and kept; the temporary folder is gone as soon as the lambda
    // returns.
    static const std::string digest = [] {
        ostrel::testing::TempDir dir;
        write_bytes(dir.path() / "body", kBody);
        return *file_sha256_hex(dir.path() / "body");
    }();
    return digest;
}

using ostrel::testing::run_awaitable;
using DownloadKind = PackageDownloadError::Kind;

// A transfer's failure as download_package gives it.
PackageDownloadError transfer_failed(std::string cause) {
    // The cause appears twice: behind the prefix in the message, and bare in its own field.
    // Comparing whole errors therefore checks both.
    return {DownloadKind::TransferFailed, "download failed: " + cause, cause};
}

class Download : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        {
            // Short retry waits, on the fixture's own runtime state.
            const orvane::ovapp::detail::UpdateStateRef state;
            // Two waits lie between three attempts, so a run that keeps failing spends about 10 +
            // 20 ms waiting.
            state->first_download_retry_wait_ms = 10;
            state->later_download_retry_wait_ms = 20;
        }
        destination_ = root() / "cache" / "dl" / "pkg.tar.zst";
        fs::create_directories(destination_.parent_path());
    }

    std::expected<void, PackageDownloadError> download(const HttpTestServer& server, std::string expected = body_digest()) {
        return run_awaitable(download_package(server.url("/pkg.tar.zst"), destination_, std::move(expected)));
    }

    // The last extension is replaced, not added to: pkg.tar.zst is collected in pkg.tar.part.
    fs::path partial() const { return download_part_path(destination_); }

    fs::path destination_;
};

TEST_F(Download, ATransientFailureIsRetriedAfterItsWait) {
    LogCapture log;
    // Atomic because the handler need not run on the test's thread.
    std::atomic<int> calls{0};
    HttpTestServer server([&](const auto& request) {
        // The first request gets 503, which counts as transient; the next gets the real body.
        return calls++ == 0 ? Response{503, "busy", {}} : HttpTestServer::serve(request, kBody);
    });
    ASSERT_TRUE(download(server));
    EXPECT_EQ(ostrel::testing::read_file(destination_), kBody);
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(log.count("Update package download attempt 1/3 failed: http status: 503"), 1u);
}

TEST_F(Download, APermanentFailureEndsAtOnce) {
    HttpTestServer server([](const auto&) { return Response{404, "missing", {}}; });
    auto done = download(server);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), transfer_failed("http status: 404"));
    // A single request shows that 404 is not tried again.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(Download, ThreeTransientFailuresGiveTheLastText) {
    LogCapture log;
    HttpTestServer server([](const auto&) { return Response{500, "down", {}}; });
    auto done = download(server);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), transfer_failed("http status: 500"));
    EXPECT_EQ(server.request_count(), 3u);
    // Three attempts leave two lines: a failure is logged when another attempt follows, and the
    // last one is returned to the caller instead.
    EXPECT_EQ(log.count_containing("Update package download attempt "), 2u);
    EXPECT_EQ(log.count("Update package download attempt 2/3 failed: http status: 500"), 1u);
}

TEST_F(Download, AWrongBodyFailsTheChecksumAndLeavesNoFile) {
    HttpTestServer server([](const auto& request) { return HttpTestServer::serve(request, "not the package"); });
    auto done = download(server);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, DownloadKind::ChecksumMismatch);
    // Just the start is compared, since the digest of the wrong body is not worked out here.
    EXPECT_TRUE(to_string(done.error()).starts_with(fmt::format("checksum mismatch: expected {}, got ", body_digest())))
        << to_string(done.error());
    // A fresh download with a wrong digest is not repeated, unlike a resumed one, where the old
    // part may be to blame.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_FALSE(fs::exists(partial()));

    // A digest in capital letters is the same digest.
    HttpTestServer good([](const auto& request) { return HttpTestServer::serve(request, kBody); });
    std::string upper = body_digest();
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(download(good, upper));
}

TEST_F(Download, AResumedDownloadAsksForTheRestOnly) {
    // The right first 1000 of 300,003 bytes, so the server has to send the remaining 299,003.
    write_bytes(partial(), kBody.substr(0, 1000));
    HttpTestServer server([](const auto& request) { return HttpTestServer::serve(request, kBody); });
    ASSERT_TRUE(download(server));
    EXPECT_EQ(ostrel::testing::read_file(destination_), kBody);
    ASSERT_EQ(server.request_count(), 1u);
    // Range offsets count from zero, so the size of the part is also the first byte still needed.
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=1000-");
}

TEST_F(Download, AResumedDownloadThatDoesNotCheckOutStartsOver) {
    LogCapture log;
    // The right length but the wrong content: the resume itself goes through, and the fault shows
    // in the checksum of the joined file.
    write_bytes(partial(), std::string(1000, '?'));
    HttpTestServer server([](const auto& request) { return HttpTestServer::serve(request, kBody); });
    ASSERT_TRUE(download(server));
    EXPECT_EQ(ostrel::testing::read_file(destination_), kBody);
    ASSERT_EQ(server.request_count(), 2u);
    // No Range header means the bad part was thrown away and not resumed a second time. The failed
    // resume still counts as attempt 1 of 3.
    EXPECT_FALSE(server.requests()[1].header("range"));
    EXPECT_EQ(log.count_containing("Update package download attempt 1/3 failed: checksum mismatch"), 1u);
}

TEST_F(Download, AServerThatIgnoresRangesSendsTheWholeBody) {
    write_bytes(partial(), kBody.substr(0, 1000));
    // A 200 instead of a 206 carries the body from its beginning. It has to replace the 1000 bytes
    // on disk; appended to them it would give 301,003 bytes and fail the checksum.
    HttpTestServer server([](const auto&) { return Response{200, kBody, {}}; });
    ASSERT_TRUE(download(server));
    EXPECT_EQ(ostrel::testing::read_file(destination_), kBody);
}

TEST_F(Download, APackageLongerThanItsOfferSaysIsRefusedAtOnce) {
    HttpTestServer server([](const auto& request) { return HttpTestServer::serve(request, kBody); });
    // The limit is 300,002, one byte less than the body.
    auto done = run_awaitable(download_package(server.url("/pkg.tar.zst"), destination_, body_digest(), kBody.size() - 1));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              transfer_failed(fmt::format("download larger than expected: more than {} bytes", kBody.size() - 1)));
    EXPECT_EQ(server.request_count(), 1u) << "not retried";
    EXPECT_FALSE(fs::exists(destination_));

    // A limit equal to the size is accepted, so the bound is inclusive. The refused attempt above
    // must not get in the way of this one at the same destination.
    ASSERT_TRUE(run_awaitable(download_package(server.url("/pkg.tar.zst"), destination_, body_digest(), kBody.size())));
    EXPECT_EQ(ostrel::testing::read_file(destination_), kBody);
}

TEST_F(Download, OnlyHttpAndHttpsAreFetchedEvenThroughRedirects) {
    const auto secret = root() / "secret.txt";
    // The file really exists, so a client that followed the redirect would succeed and leave it at
    // the destination.
    write_bytes(secret, "secret");
    HttpTestServer server([&](const auto&) {
        return Response{302, "", {{"Location", "file://" + secret.string()}}};
    });
    auto done = download(server, "");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, DownloadKind::TransferFailed);
    EXPECT_TRUE(to_string(done.error()).starts_with("download failed: unsupported protocol")) << to_string(done.error());
    EXPECT_FALSE(fs::exists(destination_));

    // The same URL without a redirect: the protocol check covers the first address as well as
    // later ones.
    done = run_awaitable(download_package("file://" + secret.string(), destination_, ""));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, DownloadKind::TransferFailed);
    EXPECT_TRUE(to_string(done.error()).starts_with("download failed: unsupported protocol")) << to_string(done.error());
    EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(Download, NamesAndErrorClasses) {
    const auto with_query = package_file_name("https://cdn.example/pkgs/app-1.2.0.tar.zst?sig=1#x");
    // 16 hex digits, an underscore, then the last path segment without query or fragment: 16 + 1 +
    // 17 = 34 characters.
    EXPECT_EQ(with_query.size(), 16u + 1u + std::string("app-1.2.0.tar.zst").size());
    EXPECT_TRUE(with_query.ends_with("_app-1.2.0.tar.zst"));
    // The first character that is not a hex digit is the underscore at index 16.
    EXPECT_EQ(with_query.find_first_not_of("0123456789abcdef"), 16u);
    const auto latest = package_file_name("https://cdn.example.com/latest");
    // "latest" has no package extension, so the segment is dropped along with the underscore,
    // leaving 16 + 8 = 24 characters.
    EXPECT_EQ(latest.size(), 16u + std::string(".tar.zst").size());
    EXPECT_TRUE(latest.ends_with(".tar.zst"));
    // The digits depend on more than the file name, so equal names from two hosts do not share one
    // file.
    EXPECT_NE(package_file_name("https://a/x.zst").substr(0, 16), package_file_name("https://b/x.zst").substr(0, 16));
    EXPECT_EQ(download_part_path("/d/abc.tar.zst"), fs::path("/d/abc.tar.part"));

    struct Case {
        std::string_view text;
        bool permanent;
    };
    // The class is read from the text alone, so rewording an error can change whether it is
    // retried. 408, 429 and 500 to 599 are retried while 600 is not; "4x" is no number and counts
    // as permanent, as does unrecognised text such as "disk full".
    for (const auto& c : std::vector<Case>{{"http status: 404", true},   {"http status: 408", false},
                                           {"http status: 429", false},  {"http status: 500", false},
                                           {"http status: 599", false},  {"http status: 600", true},
                                           {"http status: 4x", true},    {"request failed: reset", false},
                                           {"request timeout: 20s", false}, {"read timeout", false},
                                           {"read frame", false},        {"stream task", false},
                                           {"unsupported protocol", true}, {"disk full", true}}) {
        EXPECT_EQ(is_permanent_download_error(c.text), c.permanent) << c.text;
    }
}

// ---- the store's record ------------------------------------------------------

class UpdateDownload : public Download {
protected:
    std::shared_ptr<OvApp> app(bool draft = false) {
        // The manifest must be in place before the app is created. Its folder name depends on the
        // draft flag as well as the id, so the same flag goes to both calls.
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark("demo", draft) / "ovapp.json",
                   manifest_json("demo", "1.0.0"));
        auto created = create_regular_ovapp("demo", platform_, nullptr, draft);
        EXPECT_TRUE(created);
        return created ? *created : nullptr;
    }
};

TEST_F(UpdateDownload, RecordsTheVerifiedPackage) {
    HttpTestServer server([](const auto& request) { return HttpTestServer::serve(request, kBody); });
    auto instance = app();
    orvane::update::UpdateInfo offer;
    offer.version = "1.2.0";
    offer.download_url = server.url("/pkgs/demo-1.2.0.tar.zst?token=1");
    std::string upper = body_digest();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The offer carries the digest in capitals; the record below must hold it in lower case.
    offer.sha256 = upper;

    auto done = run_awaitable(download_ovapp_update(instance, "demo", ReleaseType::Release, offer));
    ASSERT_TRUE(done) << to_string(done.error());
    auto record = read_downloaded_record("demo", ReleaseType::Release);
    // Two levels: the outer check says the read worked, the inner one that a record exists.
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->version, (SemanticVersion{1, 2, 0}));
    EXPECT_EQ((*record)->checksum_sha256, body_digest());
    EXPECT_EQ((*record)->zip_path,
              root() / "cache" / "orvane" / "ovapps" / "download" / package_file_name(offer.download_url));
    EXPECT_EQ(ostrel::testing::read_file((*record)->zip_path), kBody);

    EXPECT_EQ(find_downloaded_update(*instance, "1.2.0", body_digest()), true);
    EXPECT_EQ(find_downloaded_update(*instance, "1.2.1", body_digest()), false);
    // The lookup compares digests exactly, so callers must pass the lower-case form that the
    // record keeps.
    EXPECT_EQ(find_downloaded_update(*instance, "1.2.0", upper), false);
    // A blank digest is not compared, so the version alone decides.
    EXPECT_EQ(find_downloaded_update(*instance, "1.2.0", "  "), true);
    // With the record still in place but its file gone, the lookup must answer false.
    fs::remove((*record)->zip_path);
    EXPECT_EQ(find_downloaded_update(*instance, "1.2.0", body_digest()), false);
}

TEST_F(UpdateDownload, AnUnreadableVersionIsNotRecordedAndItsFileGoes) {
    HttpTestServer server([](const auto& request) { return HttpTestServer::serve(request, kBody); });
    auto instance = app();
    orvane::update::UpdateInfo offer;
    // The leading space makes the version unreadable. The transfer itself succeeds, so the failure
    // comes from the recording step.
    offer.version = " 1.2.0";
    offer.download_url = server.url("/latest");
    auto done = run_awaitable(download_ovapp_update(instance, "demo", ReleaseType::Release, offer));
    ASSERT_FALSE(done);
    // Two spaces come before 1.2.0: one from the message and one from the version, which is quoted
    // as it was given.
    EXPECT_EQ(done.error(), OvAppError::io_error("failed to record downloaded update: Invalid parameter: Invalid "
                                                 "semantic version:  1.2.0"));
    EXPECT_FALSE(*read_downloaded_record("demo", ReleaseType::Release));
    // The finished file is removed too, so no package stays in the cache without a record pointing
    // to it.
    EXPECT_FALSE(fs::exists(root() / "cache" / "orvane" / "ovapps" / "download" / package_file_name(offer.download_url)));
}

}  // namespace
