/*
 * Takes host updates from an offer to their outcome: a verified package handed to an installer, or
 * a card that points to the store. The install tests send a signed offer through
 * request_app_update_install against a loopback server, and run_install gathers the events, retry
 * waits and installer calls into one result. The coordinator tests run run_host_auto_update_with
 * on a provider that answers after a short timer, with a fixed clock, and look at the cards and
 * the prompt record on disk. Both fixtures install an app configuration first and keep their files
 * in a temporary folder, so a test finds no package or record of another. The remaining tests
 * check the naming, retry and parsing rules directly.
 */
#include "orvane/service/host_update.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/app_context/context_owner.h"
#include "orvane/update/testing/signing.h"
#include "orvane/app_context/app_context.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using Kind = HostUpdateEvent::Kind;

// Gives 64 lower-case digits. The zero padding matters: byte 0x0a must become "0a", or the text
// would be too short and would not match the digest quoted in the checksum error.
std::string hex_sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    for (unsigned char b : digest) out += fmt::format("{:02x}", b);
    return out;
}

// A file that cannot be opened reads as an empty string, so a missing package or record shows up
// as a failed comparison and not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The zero length tells the client that no body follows, so the answer is complete and only its
// status decides what happens next.
std::string status_only(int status) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
}

// A host configuration (product 1.0.0, id "ostrel.test", production) for each test.
class HostUpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        app_context::AppConfig config;
        config.product_name = "Ostrel";
        config.product_version = "1.0.0";
        config.orvane_id = "ostrel.test";
        ASSERT_TRUE(app_context::install_app_config(std::move(config)).has_value());
        runtime_ = std::make_shared<NativeRuntime>();
        runtime_->cache_dir = temp_.path() / "cache";
    }

    // A signed offer of 2.0.0 whose manifest names `signed_digest`.
    update::UpdateInfo offer_for(const std::string& url, const std::string& signed_digest) {
        // The digest goes into both the signed manifest and the offer, so the two agree even when
        // it is wrong for the package. A mismatch case therefore gets past the signature and fails
        // on the downloaded bytes.
        const auto manifest =
            update::testing::manifest_json("ostrel.test", "2.0.0", signed_digest, "app", "", "linux");
        auto offer = update::testing::signed_offer(manifest, {&key_});
        offer.version = "2.0.0";
        offer.download_url = url;
        offer.sha256 = signed_digest;
        // Without a size in the offer, and with HEAD refused by the test servers, the download
        // starts with an unknown total.
        offer.package_size.reset();
        return offer;
    }

    // What one run left behind, copied out so that it can be checked after the stream and the
    // services are gone.
    struct Run {
        std::vector<HostUpdateEvent> events;
        std::vector<std::chrono::milliseconds> waits;
        std::vector<std::string> installed;  // package content handed to the installer
        std::string installed_sha;
    };

    Run run_install(update::UpdateInfo offer, std::vector<std::string> keys) {
        Run run;
        auto stream = std::make_shared<HostUpdateEventStream>(kHostUpdateEventCapacity);
        // Subscribed before the flow starts, so that its first event is received too.
        auto receiver = stream->subscribe();
        HostUpdateServices services;
        services.trusted_keys = std::move(keys);
        auto* waits = &run.waits;
        // Notes the wait and returns at once, so retries cost no test time. The pointer leads to
        // `run`, which lives in this frame until the flow below has finished.
        services.sleep = [waits](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            waits->push_back(wait);
            co_return;
        };
        std::mutex mutex;
        // The package is read during the call, so the test sees the bytes as they were on disk at
        // the moment of the hand-over.
        services.installer = [&](const NativeRuntime&, const fs::path& package, std::string_view,
                                 std::string_view sha) -> std::expected<void, platform::PlatformError> {
            std::lock_guard lock(mutex);
            run.installed.push_back(read_file(package));
            run.installed_sha = std::string(sha);
            return {};
        };
        // Returns when the whole flow has ended; the lambdas above capture locals by reference and
        // must not be called later than that.
        ostrel::testing::run_awaitable(request_app_update_install(runtime_, std::move(offer), stream, services));
        stream.reset();
        // The events are drained only now, so a run must not send more than the stream's capacity,
        // or the checks on the first ones would no longer hold.
        for (auto next = receiver.try_recv(); next; next = receiver.try_recv()) run.events.push_back(*next);
        return run;
    }

    // Members are destroyed in reverse order: the runtime goes before the folder its cache_dir
    // points into, and context_ goes last.
    app_context::AppContext context_;
    ostrel::testing::TempDir temp_;
    std::shared_ptr<NativeRuntime> runtime_;
    update::testing::TestKey key_;
};

// The server sees four requests: a HEAD answered 405, a GET answered 503, a GET cut off after
// 100000 of 300000 bytes, and a GET with a range that brings the rest. The refused HEAD does not
// stop the update.
TEST_F(HostUpdateInstall, ARefusedHeadA503AndACutOffAnswerEndInAResumedVerifiedHandOff) {
    const std::string package(300000, 'p');
    std::atomic<int> gets{0};
    ostrel::testing::LoopbackHttpServer server([&](const std::string& text) {
        const auto head = ostrel::testing::parse_request_head(text);
        if (head.method == "HEAD") return status_only(405);
        // HEAD has returned already, so this numbers the GETs alone.
        const int n = ++gets;
        if (n == 1) return status_only(503);
        // Announces the full length but sends a third of it, so the client can tell that the body
        // was cut off and has a part to resume from.
        if (n == 2)
            return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", package.size()) +
                   package.substr(0, 100000);
        const auto range = head.headers.count("range") ? head.headers.at("range") : std::string();
        // Drops the six characters "bytes=", and stoul stops at the dash: "bytes=100000-" gives
        // 100000, so the answer covers bytes 100000-299999 with a length of 200000.
        const std::size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
        return fmt::format("HTTP/1.1 206 Partial\r\nContent-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n\r\n", from,
                           package.size() - 1, package.size(), package.size() - from) +
               package.substr(from);
    });
    const auto run = run_install(offer_for(server.origin() + "/pkg/ostrel-2.0.0.zip", hex_sha256(package)),
                                 {key_.public_b64()});

    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.front().kind, Kind::Downloading);
    EXPECT_EQ(run.events.back().kind, Kind::InstallRequested) << run.events.back().message;
    // The fewest possible are Downloading, one Progress, Downloaded and InstallRequested. The
    // indexing from the end below relies on this.
    ASSERT_GE(run.events.size(), 4u);
    EXPECT_EQ(run.events[run.events.size() - 2].kind, Kind::Downloaded);
    // Covers the events between the first and the last two. Adding to i avoids subtracting from an
    // unsigned size; with six events it visits 1, 2 and 3.
    for (std::size_t i = 1; i + 2 < run.events.size(); ++i) EXPECT_EQ(run.events[i].kind, Kind::Progress);
    // Without a size the progress is unknown until the end, which is marked known.
    EXPECT_FALSE(run.events[1].total_known);
    const auto& last_progress = run.events[run.events.size() - 3];
    EXPECT_TRUE(last_progress.total_known);
    EXPECT_EQ(last_progress.downloaded, package.size());
    EXPECT_EQ(last_progress.percent, 100);

    // The content handed over must be the joined package, which shows that the resumed part was
    // appended at the right place and not written over the start.
    ASSERT_EQ(run.installed.size(), 1u);
    EXPECT_EQ(run.installed[0], package);
    EXPECT_EQ(run.installed_sha, hex_sha256(package));
    // Two failed GETs, two waits, growing from 2 s to 5 s. The refused HEAD adds none.
    EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(5)}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].head.method, "HEAD");
    EXPECT_EQ(requests[3].head.headers.count("range"), 1u);
    // The name is built from the version and the last part of the address, and the package stays
    // in the cache after the hand-over.
    EXPECT_TRUE(fs::exists(runtime_->cache_dir / "Orvane/app_updates/app_2.0.0_ostrel-2.0.0.zip"));
}

TEST_F(HostUpdateInstall, FailuresNeverReachTheInstaller) {
    const std::string package(5000, 'q');
    struct Case {
        const char* name;
        int status;                // every GET's answer; 0 serves the package
        std::string signed_digest;
        bool keyed;
        HostUpdateStage stage;
        std::string message;
        int gets;
    };
    // A 503 is tried three times in all, while a 404 or a wrong digest ends the run after one GET.
    // An empty digest and a missing key are found before any GET. The missing key is still
    // reported under the Install stage, although nothing was downloaded.
    const std::vector<Case> cases = {
        {"three 503s", 503, hex_sha256(package), true, HostUpdateStage::Download,
         "runtime error: download failed: http status: 503", 3},
        {"a 404 from nothing", 404, hex_sha256(package), true, HostUpdateStage::Download,
         "runtime error: download failed: http status: 404", 1},
        {"a digest mismatch", 0, std::string(64, 'a'), true, HostUpdateStage::Download,
         "runtime error: checksum mismatch: expected " + std::string(64, 'a') + ", got " + hex_sha256(package), 1},
        {"an empty digest", 0, "", true, HostUpdateStage::Download,
         "invalid parameter: direct app update response requires sha256", 0},
        {"no configured key", 0, hex_sha256(package), false, HostUpdateStage::Install,
         "runtime error: host app update is not verified against a configured update key", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> gets{0};
        ostrel::testing::LoopbackHttpServer server([&](const std::string& text) {
            const auto head = ostrel::testing::parse_request_head(text);
            if (head.method == "HEAD") return status_only(405);
            // Counted after the HEAD branch, so `gets` in the table means package requests only.
            ++gets;
            if (c.status != 0) return status_only(c.status);
            return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", package.size()) + package;
        });
        // An empty key list stands for a host with no configured update key; the offer itself is
        // signed in either case.
        const auto run = run_install(offer_for(server.origin() + "/p.zip", c.signed_digest),
                                     c.keyed ? std::vector<std::string>{key_.public_b64()} : std::vector<std::string>{});
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.back().kind, Kind::Failed);
        EXPECT_EQ(run.events.back().stage, c.stage);
        EXPECT_EQ(run.events.back().message, c.message);
        EXPECT_TRUE(run.installed.empty());
        EXPECT_EQ(gets.load(), c.gets);
        // A package that failed must not be left under its final name, where a later run could
        // take it for a kept one.
        EXPECT_FALSE(fs::exists(runtime_->cache_dir / "Orvane/app_updates/app_2.0.0_p.zip"));
    }
}

TEST_F(HostUpdateInstall, AKeptPackageWithTheRightDigestInUpperCaseIsReusedWithoutARequest) {
    const std::string package(2000, 'r');
    // Answers 500 to everything, so a run that went to the network would fail instead of passing
    // unnoticed.
    ostrel::testing::LoopbackHttpServer server([](const std::string&) { return status_only(500); });
    const auto url = server.origin() + "/download?x=1";
    // The address ends in "download" without an extension, so the name is a hashed one; it is
    // asked for here rather than spelled out.
    const auto name = host_package_file_name("2.0.0", url);
    // An ofstream does not create folders, so the writes below rely on this folder being there
    // once the call returns.
    const auto dir = update_package_dir(*runtime_);
    // The temporary stream is closed at the end of the statement, so the whole package is on disk
    // before the run starts.
    std::ofstream(dir / name, std::ios::binary) << package;
    std::ofstream(dir / "app_1.0.0_old.zip") << "stale";
    std::string upper = hex_sha256(package);
    // The cast is needed because toupper is undefined for negative char values.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto run = run_install(offer_for(url, upper), {key_.public_b64()});
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back().kind, Kind::InstallRequested) << run.events.back().message;
    ASSERT_EQ(run.installed.size(), 1u);
    EXPECT_EQ(run.installed[0], package);
    EXPECT_TRUE(server.requests().empty());
    // The package of another version is removed even though this run downloaded nothing.
    EXPECT_FALSE(fs::exists(dir / "app_1.0.0_old.zip"));
}

TEST(HostUpdateRules, PackageNamesAndRetryableFailures) {
    // Query and fragment are dropped before the last part of the path is taken.
    EXPECT_EQ(host_package_file_name("1.2.0", "https://x.example/a/setup.zip?sig=1#f"), "app_1.2.0_setup.zip");
    // A slash in the version becomes an underscore; kept as it is, it would split the name into a
    // folder and a file.
    EXPECT_TRUE(host_package_file_name("1.0/beta", "https://x.example/a/setup.zip").starts_with("app_1.0_beta_"));
    // With no extension in the path the name is hashed and ends in ".apk". The query is part of
    // what is hashed, so v=2 and v=3 get different files.
    const auto hashed = host_package_file_name("1.2.0", "https://x.example/download?v=2");
    EXPECT_TRUE(hashed.starts_with("app_1.2.0_") && hashed.ends_with(".apk")) << hashed;
    EXPECT_NE(hashed, host_package_file_name("1.2.0", "https://x.example/download?v=3"));
    // The part file takes the place of the extension and is not appended to it.
    EXPECT_EQ(host_package_part_path("/c/app_1.2.0_setup.zip"), fs::path("/c/app_1.2.0_setup.part"));
    // Whether to retry is decided from the message text. Of the statuses here 503, 408 and 429 are
    // worth another try, 404 is not, and "5x3" is not read as a number that starts with 5.
    for (auto [text, retryable] : std::vector<std::pair<std::string_view, bool>>{
             {"http status: 503", true}, {"http status: 408", true}, {"http status: 429", true},
             {"http status: 404", false}, {"http status: 5x3", false}, {"request failed: reset", true},
             {"request timeout: 20 s", true}, {"read timeout", true}, {"checksum mismatch", false},
             {"aborted", false}}) {
        EXPECT_EQ(is_retryable_package_error(text), retryable) << text;
    }
}

TEST_F(HostUpdateInstall, DirectOffersNeedAnAddressAndADigestAndTheVersionIsStrict) {
    update::UpdateInfo offer;
    offer.sha256 = "ab";
    EXPECT_EQ(validate_direct_update(offer, true).error().message, "direct app update response requires downloadUrl");
    // The spaces around the address do not count against it: the next complaint is about the
    // digest.
    offer.download_url = " https://x.example/p.zip ";
    // A digest of spaces counts as missing. With false as the second argument the same offer
    // passes, so the digest is required only on request.
    offer.sha256 = "  ";
    EXPECT_EQ(validate_direct_update(offer, true).error().message, "direct app update response requires sha256");
    EXPECT_TRUE(validate_direct_update(offer, false).has_value());
    EXPECT_EQ(require_product_version().value(), "1.0.0");
}

}  // namespace
}  // namespace orvane::service

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/service/host_services.h"

namespace orvane::service {
namespace {

// Offers 2.0.0 (or `version`) after a short timer, counting its checks.
class SlowOffers final : public update::OvAppProvider {
public:
    // The wait on the timer really suspends the coroutine, which leaves a first run unfinished
    // while a second one starts; RunsNeverOverlap depends on this. The count goes up before the
    // wait, so a check that began is counted even if it has not ended.
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest request) override {
        ++checks;
        last_subject = request.subject;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
        update::UpdateInfo offer;
        offer.version = version;
        co_return offer;
    }
    // No fingerprint is ever available here, so the store prompt has to work without one.
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override {
        return std::unexpected(update::DeviceIdUnavailable{});
    }
    std::atomic<int> checks{0};
    // Starts as the other subject, so finding Host afterwards shows that the request set it.
    update::UpdateSubject last_subject = update::UpdateSubject::OvApp;
    std::string version = "2.0.0";
};

// The store channel with a runtime and an app data directory.
class HostUpdateCoordinator : public ::testing::Test {
protected:
    void SetUp() override {
        app_context::AppConfig config;
        config.product_name = "Ostrel";
        config.product_version = "1.0.0";
        config.orvane_id = "ostrel.test";
        config.update_channel = app_context::HostUpdateChannel::Store;
        // The spaces are there on purpose: the store address checked below must hold the trimmed
        // id.
        config.store_listing_ids["windows"] = "  9NXYZ  ";
        ASSERT_TRUE(app_context::install_app_config(std::move(config)).has_value());
        auto runtime = std::make_shared<NativeRuntime>();
        runtime->cache_dir = temp_.path() / "cache";
        runtime->product_name = "Ostrel";
        runtime->user_locale_name = "en-US";
        // Reaches the HostServices member, which is built with the fixture and so exists before
        // SetUp runs.
        install_native_runtime(runtime);
        install_app_data_dir(temp_.path() / "data");
    }

    // Fixes the time for one run, so a test moves through days by passing other seconds. The cards
    // land in cards_, which ties the returned services to the life of the fixture.
    HostUpdateServices services_at(std::uint64_t now) {
        HostUpdateServices services;
        services.now_secs = [now] { return now; };
        services.show_store_card = [this](platform::UpdateCardRequest request) { cards_.push_back(std::move(request)); };
        return services;
    }
    // Empty when no prompt was recorded, because read_file gives an empty string for a missing
    // file.
    std::string record() const { return read_file(temp_.path() / "data/app_state/host-update-store-prompt.json"); }

    app_context::AppContext context_;
    HostServices host_services_;
    ostrel::testing::TempDir temp_;
    std::vector<platform::UpdateCardRequest> cards_;
};

TEST_F(HostUpdateCoordinator, TheStorePromptShowsOncePerVersionInThreeDays) {
    auto provider = std::make_shared<SlowOffers>();
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(1000)));
    ASSERT_EQ(cards_.size(), 1u);
    EXPECT_TRUE(cards_[0].open_store);
    EXPECT_EQ(cards_[0].version, "2.0.0");
    EXPECT_EQ(cards_[0].store_url, "ms-windows-store://pdp/?ProductId=9NXYZ");
    EXPECT_EQ(provider->last_subject, update::UpdateSubject::Host);
    // Compared as exact text, so the key order and the missing spaces are part of what is checked.
    EXPECT_EQ(record(), R"({"version":"2.0.0","promptedAtUnixSecs":1000})");

    // Two days on: snoozed, the record kept.
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(1000 + 172800)));
    EXPECT_EQ(cards_.size(), 1u);
    // The record must keep its first time. Rewritten at 173800, it would put the run at 260200
    // just one day after the last prompt, and the card would be held back again.
    EXPECT_EQ(record(), R"({"version":"2.0.0","promptedAtUnixSecs":1000})");
    // Three days on: shown again and rewritten.
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(1000 + 259200)));
    EXPECT_EQ(cards_.size(), 2u);
    EXPECT_EQ(record(), R"({"version":"2.0.0","promptedAtUnixSecs":260200})");
    // Another version is shown at once; a record that does not read counts as none.
    provider->version = "2.1.0";
    // One second after the last prompt, so only the changed version can explain the card.
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(260201)));
    EXPECT_EQ(cards_.size(), 3u);
    std::ofstream(temp_.path() / "data/app_state/host-update-store-prompt.json", std::ios::trunc) << "{not json";
    // Again a second later and for the same version: a readable record would have held this card
    // back.
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(260202)));
    EXPECT_EQ(cards_.size(), 4u);
    // An offer that is not newer shows nothing.
    provider->version = "1.0.0";
    // More than seven days after the last prompt, so the pause is over and only the version, equal
    // to the installed 1.0.0, keeps the card away.
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(900000)));
    EXPECT_EQ(cards_.size(), 4u);
}

TEST_F(HostUpdateCoordinator, RunsNeverOverlap) {
    auto provider = std::make_shared<SlowOffers>();
    asio::io_context io;
    // Both runs share one io_context on this thread. The first suspends in the provider's timer,
    // the second starts meanwhile and ends without a check of its own, and io.run returns when
    // neither has work left.
    asio::co_spawn(io, run_host_auto_update_with(provider, services_at(5000)), asio::detached);
    asio::co_spawn(io, run_host_auto_update_with(provider, services_at(5000)), asio::detached);
    io.run();
    EXPECT_EQ(provider->checks.load(), 1);
    EXPECT_EQ(cards_.size(), 1u);
    // Once the run ended, the next one runs (snoozed for this version).
    ostrel::testing::run_awaitable(run_host_auto_update_with(provider, services_at(5001)));
    // The second check shows that the mark of a running update is dropped when the run ends.
    EXPECT_EQ(provider->checks.load(), 2);
}

TEST(HostUpdateRecords, TheStorePromptRecordReadsObjectsAndPairsOnly) {
    // The object may hold other keys, which are ignored; the pair gives the version first and the
    // seconds second.
    EXPECT_EQ(read_store_prompt_record(R"({"x":1,"version":"1.2.0","promptedAtUnixSecs":7})"),
              (StorePromptRecord{"1.2.0", 7}));
    EXPECT_EQ(read_store_prompt_record(R"(["1.2.0",7])"), (StorePromptRecord{"1.2.0", 7}));
    // Refused are a missing or negative time, text after the object, a pair with one element, and
    // null.
    for (const char* bad : {R"({"version":"1.2.0"})", R"({"version":"1.2.0","promptedAtUnixSecs":-1})",
                            R"({"version":"1.2.0","promptedAtUnixSecs":7} x)", R"(["1.2.0"])", "null"})
        EXPECT_FALSE(read_store_prompt_record(bad).has_value()) << bad;
}

}  // namespace
}  // namespace orvane::service
