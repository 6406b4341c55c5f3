// The ensure-installed step: development sources, usable and stale installed
// records, built-in copies, the first install from the store, and the
// outcomes callers receive.
#include <gtest/gtest.h>

#include "http_test_server.h"
#include "instance_test_support.h"
#include "orvane/app_context/service_env.h"
#include "orvane/ovapp/download/file_hash.h"
#include "orvane/ovapp/session/ensure_installed.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "ostrel/testing/run_awaitable.h"
#include "package_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;
namespace update = orvane::update;

namespace {

using OutcomeKind = InstallOutcome::Kind;

constexpr update::UpdateEnvironment kDevRun{orvane::app_context::ServiceEnv::Dev,
                                            orvane::app_context::ServiceEnv::Dev};

// Offers one package to every request, or nothing.
class FirstInstallProvider : public update::OvAppProvider {
public:
    asio::awaitable<update::CheckUpdateResult> check_update(update::UpdateRequest request) override {
        requests.push_back(std::move(request));
        co_return offer;
    }
    std::expected<std::string, update::DeviceIdUnavailable> device_fingerprint(bool) override { return "device-1"; }
    std::optional<update::UpdateInfo> offer;
    std::vector<update::UpdateRequest> requests;
};

class EnsureInstalled : public HostFixture {
protected:
    InstallStepRequest request(std::string app_id, ReleaseType channel = ReleaseType::Release) {
        return {std::move(app_id), channel, platform_};
    }
    InstallOutcome ensure(InstallStepRequest step, std::shared_ptr<update::OvAppProvider> provider = nullptr) {
        update::OfferSource source{provider ? provider : update::builtin_provider(), {}, kDevRun};
        return ostrel::testing::run_awaitable(ensure_app_installed(std::move(step), std::move(source)));
    }
    static InstallOutcome not_installed(const std::string& app_id) {
        return InstallOutcome::of(OutcomeKind::Unsupported,
                                  "ovapp '" + app_id + "' is not installed; remote install unavailable");
    }
    fs::path bundle(const std::string& name) {
        const auto dir = root() / "data" / "orvane" / "ovapps" / name;
        write_file(dir / "ovapp.json", manifest_json("x", "1.0.0"));
        return dir;
    }
};

TEST_F(EnsureInstalled, AUsableCopyIsReady) {
    ASSERT_TRUE(record_installed_package("app.ok", ReleaseType::Release, "1.0.0", bundle("ok"), std::nullopt));
    EXPECT_EQ(ensure(request("app.ok")), InstallOutcome::ready());
    EXPECT_TRUE(*read_installed_record("app.ok", ReleaseType::Release));
}

TEST_F(EnsureInstalled, StaleRecordsAreDeletedAndTreatedAsNotInstalled) {
    const auto file = root() / "a-file";
    write_file(file, "x");
    const auto empty_dir = root() / "empty";
    fs::create_directories(empty_dir);
    const std::pair<std::string, fs::path> cases[] = {
        {"empty", ""}, {"missing", root() / "gone"}, {"file", file}, {"no manifest", empty_dir}};
    for (const auto& [label, path] : cases) {
        SCOPED_TRACE(label);
        LogCapture log;
        ASSERT_TRUE(record_installed_package("app.stale", ReleaseType::Release, "1.0.0", path, std::nullopt));
        EXPECT_EQ(ensure(request("app.stale")), not_installed("app.stale"));
        EXPECT_EQ(log.count("Stale installed metadata detected (release_type=release, install_path=" + path.string() +
                                "); treating as not installed",
                            "app.stale"),
                  1u);
        EXPECT_FALSE(*read_installed_record("app.stale", ReleaseType::Release)) << "the row is deleted";
    }
}

TEST_F(EnsureInstalled, AStaleDraftTouchesNeitherTheReleaseNorTheOtherEnvironment) {
    ASSERT_TRUE(record_installed_package("app.both", ReleaseType::Release, "1.0.0", bundle("both"), std::nullopt));
    ASSERT_TRUE(record_installed_package("app.both", ReleaseType::Draft, "1.1.0", root() / "gone", std::nullopt));
    OvAppRecord other_env;
    other_env.ovappid = "app.both";
    other_env.release_type = ReleaseType::Draft;
    other_env.install_path = root() / "gone";
    const auto env = orvane::app_context::current_service_env() == orvane::app_context::ServiceEnv::Prod
                         ? orvane::app_context::ServiceEnv::Dev
                         : orvane::app_context::ServiceEnv::Prod;
    ASSERT_TRUE(write_installed_record(*db_, other_env, env));

    EXPECT_EQ(ensure(request("app.both", ReleaseType::Draft)), not_installed("app.both"));
    EXPECT_FALSE(*read_installed_record("app.both", ReleaseType::Draft));
    EXPECT_TRUE(*read_installed_record("app.both", ReleaseType::Release));
    EXPECT_TRUE(*read_installed_record(*db_, "app.both", ReleaseType::Draft, env));
}

TEST_F(EnsureInstalled, DevelopmentSourcesAndBuiltInCopies) {
    // A development source is ready without reading the index: its stale row stays.
    set_app_source_override_value("app.dev", AppSourceOverride::dev_path(root() / "src"));
    ASSERT_TRUE(record_installed_package("app.dev", ReleaseType::Release, "1.0.0", root() / "gone", std::nullopt));
    EXPECT_EQ(ensure(request("app.dev")), InstallOutcome::ready());
    EXPECT_TRUE(*read_installed_record("app.dev", ReleaseType::Release));

    // A copy shipped in the assets serves the release channel only.
    write_file(root() / "assets" / "app.builtin" / "ovapp.json", manifest_json("app.builtin", "1.0.0"));
    EXPECT_EQ(ensure(request("app.builtin")), InstallOutcome::ready());
    EXPECT_EQ(ensure(request("app.builtin", ReleaseType::Draft)), not_installed("app.builtin"));
    EXPECT_EQ(ovapp_error_from_install_outcome(not_installed("app.builtin")).error(),
              OvAppError::unsupported_operation("ovapp 'app.builtin' is not installed; remote install unavailable"));

    // With the manager's installer the shipped copy is installed first, unless the host serves it itself.
    std::vector<std::string> installs;
    bool refuse = false;
    install_shipped_installer([&](std::string_view app_id) -> std::expected<void, OvAppError> {
        installs.emplace_back(app_id);
        if (refuse) return std::unexpected(OvAppError::io_error("disk full"));
        return {};
    });
    EXPECT_EQ(ensure(request("app.builtin")), InstallOutcome::ready());
    refuse = true;
    EXPECT_EQ(ensure(request("app.builtin")), InstallOutcome::of(OutcomeKind::Io, "disk full"));
    set_app_source_override_value("app.builtin", AppSourceOverride::host_bundled());
    EXPECT_EQ(ensure(request("app.builtin")), InstallOutcome::ready());
    install_shipped_installer(nullptr);
    EXPECT_EQ(installs, (std::vector<std::string>{"app.builtin", "app.builtin"}));
}

TEST_F(EnsureInstalled, FirstInstallFromTheStore) {
    const auto archive = root() / "served.tar.zst";
    const auto bytes = write_package(archive, app_package("app.remote", "1.2.0"));
    HttpTestServer server([&](const HttpTestServer::Request& r) { return HttpTestServer::serve(r, bytes); });
    auto provider = std::make_shared<FirstInstallProvider>();
    EXPECT_EQ(ensure(request("app.remote"), provider),
              InstallOutcome::of(OutcomeKind::NotFound, "ovapp 'app.remote' not found on server"));

    provider->offer = update::UpdateInfo{};
    provider->offer->version = "1.2.0";
    provider->offer->download_url = server.url("/app.tar.zst");
    provider->offer->sha256 = *file_sha256_hex(archive);
    LogCapture log;
    EXPECT_EQ(ensure(request("app.remote"), provider), InstallOutcome::ready());
    EXPECT_EQ(log.count("first install update check for app.remote", "app.remote"), 1u);
    auto record = read_installed_record("app.remote", ReleaseType::Release);
    ASSERT_TRUE(record && *record);
    EXPECT_TRUE(fs::is_regular_file((*record)->install_path / "ovapp.json"));
    EXPECT_EQ(server.request_count(), 1u);
    // Installed now: ready without the store.
    EXPECT_EQ(ensure(request("app.remote"), provider), InstallOutcome::ready());
    EXPECT_EQ(provider->requests.size(), 2u);

    // A requested version asks the store for exactly that version.
    update::OfferSource source{provider, {}, kDevRun};
    EXPECT_EQ(ostrel::testing::run_awaitable(store_version_step(request("app.remote"), "1.2.0", source)),
              InstallOutcome::ready());
    ASSERT_EQ(provider->requests.size(), 3u);
    EXPECT_EQ(provider->requests.back().target, update::UpdateTarget(update::TargetVersion{"1.2.0"}));
}

TEST(InstallOutcomes, MapToTheRuntimesErrors) {
    const OvAppError store = OvAppError::vesk_js_host("6002", "needs runtime 9.0.0");
    const std::pair<InstallOutcome, std::optional<OvAppError>> cases[] = {
        {InstallOutcome::ready(), std::nullopt},
        {InstallOutcome::of(OutcomeKind::InvalidParameter, "a"), OvAppError::invalid_parameter("a")},
        {InstallOutcome::of(OutcomeKind::Unsupported, "b"), OvAppError::unsupported_operation("b")},
        {InstallOutcome{OutcomeKind::StoreError, {}, store}, store},
        {InstallOutcome::of(OutcomeKind::NotFound, "c"), OvAppError::resource_not_found("c")},
        {InstallOutcome::of(OutcomeKind::Io, "d"), OvAppError::io_error("d")},
        {InstallOutcome::of(OutcomeKind::Runtime, "e"), OvAppError::runtime("e")},
    };
    for (const auto& [outcome, error] : cases) {
        auto mapped = ovapp_error_from_install_outcome(outcome);
        if (!error) {
            EXPECT_TRUE(mapped);
        } else {
            ASSERT_FALSE(mapped);
            EXPECT_EQ(mapped.error(), *error);
            if (outcome.kind != OutcomeKind::StoreError) {
                EXPECT_EQ(install_outcome_from_error(*error), outcome) << "and back";
            }
        }
    }
    EXPECT_EQ(install_outcome_from_error(store).kind, OutcomeKind::StoreError);
    EXPECT_EQ(install_outcome_from_error(OvAppError::surface_role_locked("f")).kind, OutcomeKind::Unsupported);
}

}  // namespace
