// Background update checks: the gates an offer passes, the download and the
// events the app's logic hears, and the in-flight guard.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "http_test_server.h"
#include "instance_test_support.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/ovapp/update/update_check.h"
#include "package_test_support.h"
#include "update/process_state.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;
namespace update = orvane::update;

namespace {

// Not a real archive: a check verifies the download's checksum but doesn't unpack it, so any bytes
// will do.
const std::string kPackageBody = "package bytes";

// Offers what the test sets.
class OfferProvider : public update::OvAppProvider {
public:
    // The call is counted first, so a test can prove that the provider was not asked at all. No
    // co_await follows the lock, so the mutex isn't held across a suspension.
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest) override {
        ++calls;
        std::lock_guard lock(mutex);
        co_return offer;
    }
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override { return "device-1"; }

    std::mutex mutex;
    std::optional<update::UpdateInfo> offer;
    std::atomic<int> calls{0};
};

// Parsing sorts the keys, so their order can be checked only in `text`; `payload` is for looking
// at single fields.
struct Event {
    std::string name;
    std::string text;        // the payload as the logic receives it
    nlohmann::json payload;  // the same, parsed
};

class UpdateCheck : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        {
            // Short retry waits, on the fixture's own runtime state.
            const orvane::ovapp::detail::UpdateStateRef state;
            // Must follow HostFixture::SetUp, which provides the state being changed.
            state->first_download_retry_wait_ms = 5;
            state->later_download_retry_wait_ms = 5;
        }
        auto channel = appservice::service_channel();
        // The test keeps the receiving end and the pool gets the sending one, so events() reads
        // what the app's logic would receive.
        receiver_ = std::move(channel.second);
        auto registry = appservice::WorkerRegistry::create();
        pool_ = std::make_shared<const WorkerPoolHandle>(WorkerPoolHandle{std::move(channel.first), std::move(registry)});
        server_ = std::make_unique<HttpTestServer>([](const auto& request) { return HttpTestServer::serve(request, kPackageBody); });
        write_bytes(root() / "body", kPackageBody);
        // Hashed from the same bytes the server delivers, so an offer with the default checksum
        // passes verification.
        digest_ = *file_sha256_hex(root() / "body");
    }

    // A running instance of `app_id` with `version` installed (checksum "aaaa").
    std::shared_ptr<OvApp> start_app(std::string app_id, std::string_view version, bool draft = false) {
        const auto dir = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, draft);
        // The manifest says 1.0.0 whatever `version` is, so a test can tell whether a version came
        // from the record or from the manifest.
        write_file(dir / "ovapp.json", manifest_json(app_id, "1.0.0"));
        const auto channel = draft ? ReleaseType::Draft : ReleaseType::Release;
        EXPECT_TRUE(record_installed_package(app_id, channel, version, dir, std::string_view("aaaa")));
        auto created = create_regular_ovapp(app_id, platform_, pool_, draft);
        EXPECT_TRUE(created);
        // An instance already registered under this id would stay in place, so use a new app id
        // for each instance within a test.
        insert_instance_if_absent(manager_->instances, app_id, *created);
        return *created;
    }

    void offer(std::string version, std::optional<std::string> sha = std::nullopt,
               std::optional<std::string> min_runtime = std::nullopt, std::string path = "/pkg.tar.zst") {
        update::UpdateInfo info;
        info.version = std::move(version);
        // The URL is tied to the server of this moment. After replacing `server_`, call offer()
        // again.
        info.download_url = server_->url(path);
        info.sha256 = sha.value_or(digest_);
        info.min_runtime = std::move(min_runtime);
        std::lock_guard lock(provider_->mutex);
        provider_->offer = std::move(info);
    }

    // Blocks until the whole check, with its download and retries, has finished, so events() can
    // be read right afterwards. Without `current` the check finds the installed version itself; a
    // value given here takes its place.
    void check(const std::shared_ptr<OvApp>& app, std::optional<std::string> current = std::nullopt) {
        const auto channel = app->is_draft() ? ReleaseType::Draft : ReleaseType::Release;
        update::OfferSource source{provider_, {}, {orvane::app_context::ServiceEnv::Dev, orvane::app_context::ServiceEnv::Dev}};
        asio::io_context io;
        auto done = asio::co_spawn(io, run_update_check(app, app->app_id(), channel, std::move(current), source),
                                   asio::use_future);
        io.run();
        done.get();
    }

    // Drains the channel, so a second call gives only what has arrived since the first. Messages
    // other than app bus events are dropped.
    std::vector<Event> events() {
        std::vector<Event> out;
        for (;;) {
            auto next = receiver_.try_receive();
            if (!next) return out;
            if (const auto* bus = std::get_if<appservice::AppBusEvent>(&next->body))
                out.push_back({bus->event, bus->payload_json, nlohmann::json::parse(bus->payload_json)});
        }
    }

    std::shared_ptr<OfferProvider> provider_ = std::make_shared<OfferProvider>();
    std::shared_ptr<const WorkerPoolHandle> pool_;
    appservice::ServiceReceiver receiver_;
    std::unique_ptr<HttpTestServer> server_;
    std::string digest_;
};

TEST_F(UpdateCheck, ANewerOfferIsDownloadedAndAnnounced) {
    auto app = start_app("up.a", "1.2.3");
    offer("1.3.0");
    check(app);
    auto heard = events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "UpdateReady");
    // Compared as text, which fixes the order of the keys as well.
    EXPECT_EQ(heard[0].text, R"({"version":"1.3.0","channel":"release"})");
    auto record = read_downloaded_record("up.a", ReleaseType::Release);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->version, (SemanticVersion{1, 3, 0}));
    EXPECT_EQ(server_->request_count(), 1u);

    // Already downloaded and verified: announced without a new download.
    check(app);
    // The offer and the installed version are unchanged, so this check finds the stored record and
    // its verified archive. The request count stays at 1, yet the app hears of the update again.
    heard = events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "UpdateReady");
    EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(UpdateCheck, OffersThatAreNotNewerEndSilently) {
    struct Case {
        std::string installed;
        std::string offered;
    };
    // In order: equal, older, older by number and unreadable. Parts compare as numbers: 10 beats 9
    // in "1.10.0" against "1.9.9", while a text comparison would call the offer newer. "1.3" lacks
    // a third part, so it is no version at all and is ignored, although it looks newer.
    for (const auto& c : std::vector<Case>{{"1.2.3", "1.2.3"}, {"1.2.3", "1.2.2"}, {"1.10.0", "1.9.9"}, {"1.2.3", "1.3"}}) {
        SCOPED_TRACE(c.installed + " / " + c.offered);
        auto app = start_app("up.gate." + c.offered, c.installed);
        offer(c.offered);
        check(app);
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(server_->request_count(), 0u);
    }
    // An installed version that does not read lets any readable offer through.
    auto app = start_app("up.unreadable", "1.0.0");
    // Measured against the recorded 1.0.0 this offer would be too old. It passes only because the
    // current version handed to check() can't be read.
    offer("0.0.2");
    check(app, "not-a-version");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(UpdateCheck, AnEqualDraftIsFetchedOnlyForAnotherPackage) {
    auto app = start_app("up.draft", "1.2.3", true);
    // Equal to the recorded "aaaa" apart from case, so this is the package already installed. The
    // next offer repeats the version with the served body's checksum, which makes it another
    // package and gets it fetched. For a release, an equal version ends the check.
    offer("1.2.3", "AAAA");  // the installed checksum in capitals
    check(app);
    EXPECT_TRUE(events().empty());
    offer("1.2.3");
    check(app);
    auto heard = events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "UpdateReady");
    EXPECT_EQ(heard[0].payload["channel"], "draft");
}

TEST_F(UpdateCheck, FailuresAreAnnouncedWithTheirText) {
    auto app = start_app("up.fail", "1.0.0");
    // The running version is 0.30.0, so the minor version falls short. The refusal comes before
    // any download, as the request count shows.
    offer("1.1.0", std::nullopt, "0.31.0");
    check(app);
    auto heard = events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "UpdateFailed");
    EXPECT_EQ(heard[0].payload["minRuntime"], "0.31.0");
    EXPECT_EQ(heard[0].payload["currentRuntimeVersion"], "0.30.0");
    const auto error = heard[0].payload["error"].get<std::string>();
    EXPECT_NE(error.find(">= 0.31"), std::string::npos) << error;
    EXPECT_NE(error.find("0.30.0"), std::string::npos) << error;
    EXPECT_EQ(server_->request_count(), 0u);

    auto missing = std::make_unique<HttpTestServer>([](const auto&) { return HttpTestServer::Response{404, "", {}}; });
    // The first server now lives in `missing` until the test ends, and the new one answers 404 to
    // everything.
    std::swap(server_, missing);
    // 0.30.9 is above the running 0.30.0 but is let through: only major and minor count for the
    // minimum. The check therefore gets as far as the download, and the error is the server's 404,
    // not a version complaint.
    offer("1.1.0", std::nullopt, "0.30.9");
    check(app);
    heard = events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "UpdateFailed");
    EXPECT_EQ(heard[0].payload["error"], "I/O error: download failed: http status: 404");
    EXPECT_EQ(heard[0].payload["version"], "1.1.0");
    EXPECT_TRUE(heard[0].payload["minRuntime"] == "0.30.9");
    EXPECT_EQ(heard[0].text, R"({"version":"1.1.0","channel":"release","minRuntime":"0.30.9",)"
                             R"("currentRuntimeVersion":"0.30.0","error":"I/O error: download failed: http status: 404"})");
}

TEST_F(UpdateCheck, OneCheckPerTargetAtATime) {
    auto app = start_app("up.guard", "1.0.0");
    offer("1.1.0");
    {
        // The target stays claimed while `held` lives. The literal keys below pin down the key's
        // format: "ovapp:", the app id, "@" and the channel.
        auto held = begin_update_target(ovapp_update_target_key("up.guard", ReleaseType::Release));
        ASSERT_TRUE(held);
        EXPECT_FALSE(begin_update_target("ovapp:up.guard@release"));
        // With the target taken, the check ends without asking the provider.
        check(app);
        EXPECT_EQ(provider_->calls.load(), 0);
        // The other channel is another target.
        EXPECT_TRUE(begin_update_target("ovapp:up.guard@draft"));
    }
    check(app);
    EXPECT_EQ(provider_->calls.load(), 1);
    // Succeeds only if the finished check gave up its own claim; otherwise the app could not be
    // checked again.
    EXPECT_TRUE(begin_update_target("ovapp:up.guard@release"));
}

TEST_F(UpdateCheck, CurrentVersionAndEvents) {
    LogCapture log;
    auto app = start_app("up.version", "2.3.4");
    // The installed record wins over the manifest, which says 1.0.0. Deleting the record below
    // makes the manifest the fallback.
    EXPECT_EQ(update_check_current_version(*app), "2.3.4");
    EXPECT_TRUE(update_check_eligible(*app));
    ASSERT_TRUE(orvane::ovapp::delete_installed_record("up.version", ReleaseType::Release));
    EXPECT_EQ(update_check_current_version(*app), "1.0.0");  // the manifest's

    EXPECT_FALSE(publish_app_event("nobody", "UpdateReady", "{}"));
    EXPECT_EQ(log.count("publish_app_event: unknown appid nobody"), 1u);
    // Returns nothing to test, so the log line is the only sign that the app was not found.
    background_update_check("nobody", ReleaseType::Release);
    EXPECT_EQ(log.count("OvApp 'nobody' not found for background update check"), 1u);

    // The payload has to arrive byte for byte, with "b" still ahead of "a"; parsing and writing it
    // out again would swap them. A count of one also shows that the failed publish above sent
    // nothing.
    EXPECT_TRUE(publish_app_event("up.version", "Custom", R"({"b":1,"a":2})"));
    auto heard = events();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, R"({"b":1,"a":2})");
}

}  // namespace
