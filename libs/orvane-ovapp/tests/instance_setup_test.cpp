// Construction and set-up of OvApp instances: fingermark, bundle directory by
// source, storage and user directories, the temporary sweep, grants.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "instance_test_support.h"
#include "orvane/base/siphash.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/ovapp.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

std::string manifest(std::string_view app_id, std::string_view extra = "") {
    return fmt::format(R"({{"appId": "{}", "appName": "Test", "version": "1.0.0",
        "pages": [{{"name": "home", "path": "pages/home"}}]{}}})",
                       app_id, extra);
}

std::string expected_fingermark(std::string_view app_id, std::string_view channel, std::string_view fingerprint) {
    auto text = fmt::format("{}|{}|{}|prod", app_id, channel, fingerprint);
    text.push_back(static_cast<char>(0xFF));
    return fmt::format("{:x}", orvane::base::siphash_1_3(0, 0, text));
}

class InstanceSetup : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        ::unsetenv("ORVANE_RUNNER");
    }

    fs::path data() const { return root() / "data"; }
    fs::path cache() const { return root() / "cache"; }

    // Puts a manifest where an app without installed record is served from.
    void install_default_bundle(std::string_view app_id, bool draft = false) {
        write_file(data() / "orvane" / "ovapps" / derive_fingermark(app_id, draft) / "ovapp.json", manifest(app_id));
    }

    void record_install(std::string_view app_id, std::string fingermark, fs::path install_path) {
        OvAppRecord record;
        record.ovappid = std::string(app_id);
        record.version = {1, 0, 0};
        record.fingermark = std::move(fingermark);
        record.install_path = std::move(install_path);
        ASSERT_TRUE(write_installed_record(record));
    }

    std::shared_ptr<OvApp> create(std::string_view app_id, bool draft = false) {
        auto app = create_regular_ovapp(std::string(app_id), platform_, nullptr, draft, io_.get_executor());
        EXPECT_TRUE(app) << (app ? "" : to_string(app.error()));
        return app ? *app : nullptr;
    }

    asio::io_context io_;
};

TEST_F(InstanceSetup, FirstStartNamesEveryDirectoryAfterTheDerivedFingermark) {
    const auto fm = expected_fingermark("app.first", "release", "device-1");
    EXPECT_EQ(derive_fingermark("app.first", false), fm);
    EXPECT_NE(derive_fingermark("app.first", true), fm);
    install_default_bundle("app.first");

    auto app = create("app.first");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->fingermark(), fm);
    EXPECT_EQ(app->bundle_dir(), data() / "orvane" / "ovapps" / fm);
    EXPECT_EQ(app->storage_file(), data() / "orvane" / "storage" / (fm + ".kvs"));
    EXPECT_EQ(app->user_data_dir(), data() / "orvane" / "userdata" / fm);
    EXPECT_EQ(app->user_cache_dir(), data() / "orvane" / "usercache" / fm);
    EXPECT_EQ(app->session_temp_dir(),
              cache() / "orvane" / "ovapps" / "temp" / fm / std::to_string(app->session_id()));
    EXPECT_TRUE(fs::is_directory(app->user_data_dir()));
    EXPECT_TRUE(fs::is_directory(app->user_cache_dir()));
    EXPECT_TRUE(fs::is_directory(app->session_temp_dir()));
    EXPECT_TRUE(path_registry_contains(app->user_cache_dir()));
    EXPECT_TRUE(path_registry_contains(app->session_temp_dir()));
    EXPECT_EQ(app->session_state(), SessionState::Closed);
    EXPECT_EQ(app->lock_manifest()->manifest.app_id, "app.first");

    // Session ids count up per constructed instance.
    auto next = construct_ovapp("app.first", platform_, nullptr, false, OvAppKind::Regular);
    EXPECT_GT(next->session_id(), app->session_id());

    // Dropping the instance drops its uses of the directories.
    const auto temp = app->session_temp_dir();
    app.reset();
    EXPECT_FALSE(path_registry_contains(temp));
}

TEST_F(InstanceSetup, MissingDeviceFingerprintIsAWarningAndAnEmptyFingerprint) {
    LogCapture log;
    FingerprintProvider::installed().set(std::nullopt);
    EXPECT_EQ(derive_fingermark("app.nofp", true), expected_fingermark("app.nofp", "draft", ""));
    EXPECT_EQ(log.count_containing("Device fingerprint unavailable: device_id_unavailable"), 1u);
}

TEST_F(InstanceSetup, InstalledRecordGivesFingermarkAndBundle) {
    const auto installed = root() / "somewhere" / "bundle";
    write_file(installed / "ovapp.json", manifest("app.inst"));
    record_install("app.inst", "00c0ffee", installed);
    auto app = create("app.inst");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->fingermark(), "00c0ffee");
    EXPECT_EQ(app->bundle_dir(), installed);
    EXPECT_EQ(app->user_data_dir(), data() / "orvane" / "userdata" / "00c0ffee");

    // A blank install path serves the default directory.
    record_install("app.blank", "abc", "  ");
    write_file(data() / "orvane" / "ovapps" / "abc" / "ovapp.json", manifest("app.blank"));
    auto blank = create("app.blank");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->bundle_dir(), data() / "orvane" / "ovapps" / "abc");
}

TEST_F(InstanceSetup, HostBundledSwitchesToTheInstalledCopyOnlyWhenTheAssetsLackTheApp) {
    const auto installed = root() / "installed" / "hb";
    write_file(installed / "ovapp.json", manifest("app.hb"));
    record_install("app.hb", "4b", installed);
    set_app_source_override_value("app.hb", AppSourceOverride::host_bundled());

    auto switched = create("app.hb");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->source(), AppSourceOverride::installed());
    EXPECT_EQ(switched->bundle_dir(), installed);

    // The host ships the app: its copy under builtin is served.
    write_file(root() / "assets" / "app.hb" / "ovapp.json", manifest("app.hb"));
    write_file(data() / "orvane" / "builtin" / "4b" / "ovapp.json", manifest("app.hb"));
    EXPECT_TRUE(host_asset_has_manifest("app.hb/"));
    auto shipped = create("app.hb");
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->source(), AppSourceOverride::host_bundled());
    EXPECT_EQ(shipped->bundle_dir(), data() / "orvane" / "builtin" / "4b");

    // A draft request never uses the HostBundled entry.
    auto draft = construct_ovapp("app.hb", platform_, nullptr, true, OvAppKind::Regular);
    EXPECT_EQ(draft->source(), AppSourceOverride::installed());
}

TEST_F(InstanceSetup, DevPathServesTheDevelopmentDirectoryAsDraft) {
    const auto dev = root() / "dev" / "app";
    write_file(dev / "ovapp.json", manifest("app.dev"));
    set_app_source_override_value("app.dev", AppSourceOverride::dev_path(dev));
    LogCapture log;
    auto app = create("app.dev", false);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->is_draft());
    EXPECT_EQ(app->bundle_dir(), dev);
    EXPECT_EQ(ovapp_bundle_dir(*app), dev);
    EXPECT_EQ(log.count_containing("Using dev path for ovapp bundle: "), 1u);
}

TEST_F(InstanceSetup, SweepKeepsLiveSessionsAndFilesAndDeletesTheRest) {
    install_default_bundle("app.sweep");
    auto first = create("app.sweep");
    ASSERT_TRUE(first);
    const auto temp_root = first->session_temp_dir().parent_path();
    fs::create_directories(temp_root / "999999" / "inner");
    write_file(temp_root / "x", "file");

    auto second = create("app.sweep");
    ASSERT_TRUE(second);
    EXPECT_FALSE(fs::exists(temp_root / "999999"));
    EXPECT_TRUE(fs::exists(first->session_temp_dir()));  // still in use
    EXPECT_TRUE(fs::exists(temp_root / "x"));

    const auto first_temp = first->session_temp_dir();
    first.reset();
    auto third = create("app.sweep");
    ASSERT_TRUE(third);
    EXPECT_FALSE(fs::exists(first_temp));
    EXPECT_TRUE(fs::exists(second->session_temp_dir()));
    EXPECT_TRUE(fs::exists(third->session_temp_dir()));
    EXPECT_TRUE(fs::exists(temp_root / "x"));
}

TEST_F(InstanceSetup, UnwritableDataDirectoryFailsBeforeAnyOtherDirectory) {
    install_default_bundle("app.ro");
    write_file(data() / "orvane" / "userdata", "a file where the directory belongs");
    LogCapture log;
    auto app = create_regular_ovapp("app.ro", platform_, nullptr, false, io_.get_executor());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().kind, OvAppError::Kind::IoError);
    EXPECT_TRUE(app.error().message.starts_with("Failed to create user data directory: ")) << app.error().message;
    EXPECT_FALSE(fs::exists(data() / "orvane" / "usercache"));
    EXPECT_FALSE(fs::exists(cache() / "orvane"));
    EXPECT_EQ(log.count_containing("Setup failed: I/O error: Failed to create user data directory: "), 1u);
}

TEST_F(InstanceSetup, ManifestErrorsEndSetUpAndAreLoggedPerKind) {
    write_file(data() / "orvane" / "ovapps" / derive_fingermark("app.home", false) / "ovapp.json",
               manifest("app.other"));
    LogCapture log;
    auto home = create_home_ovapp("app.home", platform_, nullptr, false, io_.get_executor());
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().kind, OvAppError::Kind::InvalidJsonFile);
    EXPECT_EQ(log.count_containing("Setup failed for home app: "), 1u);

    auto surface = create_control_surface_ovapp("app.missing", platform_, nullptr, false, io_.get_executor());
    ASSERT_FALSE(surface);
    EXPECT_EQ(surface.error().kind, OvAppError::Kind::ResourceNotFound);
    EXPECT_EQ(log.count_containing("Setup failed for control surface: "), 1u);
}

TEST_F(InstanceSetup, HostNativeAppsReadNoManifestAndRunNoLogic) {
    set_app_source_override("app.native");
    auto app = create("app.native");
    ASSERT_TRUE(app);
    EXPECT_FALSE(has_logic_entry(*app));
    EXPECT_FALSE(app->logic_enabled());
    EXPECT_EQ(app->bundle_dir(), data() / "orvane" / "builtin" / app->fingermark());
    EXPECT_EQ(*app->grant_holder().value(), deny_all_grants());
}

TEST_F(InstanceSetup, GrantsAtSetUp) {
    install_default_bundle("app.g");
    // No registry provider: nothing restricted.
    auto plain = create("app.g");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain->grant_holder().value(), default_grants());

    RegistryEntry entry;
    entry.name = "G";
    entry.permissions = RegistryPermissions{std::vector<std::string>{"api.example.com"}, std::nullopt};
    auto registry = use_registry(ScriptedRegistry::entry(entry));

    // The home app outside runner mode: nothing restricted, the registry not asked.
    auto home = create_home_ovapp("app.g", platform_, nullptr, false, io_.get_executor());
    ASSERT_TRUE(home);
    EXPECT_EQ(*(*home)->grant_holder().value(), default_grants());

    // A fresh stored grant is used as it is.
    RegistryRecord record;
    record.appid = "app.g";
    record.status = "published";
    record.fetched_at = unix_now_seconds();
    record.grants["release"] = StoredGrant{StoredPermissions{std::vector<std::string>{"Cached.Example.com"}, {}},
                                           unix_now_seconds() - 899};
    ASSERT_TRUE(write_registry_record(record));
    auto fresh = create("app.g");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->grant_holder().value());
    EXPECT_EQ(fresh->grant_holder().value()->hosts, std::set<std::string>{"cached.example.com"});
    EXPECT_EQ(registry->calls.load(), 0);

    // A stale one (901 s) leaves the holder empty until the lookup publishes.
    record.grants["release"].fetched_at = unix_now_seconds() - 901;
    ASSERT_TRUE(write_registry_record(record));
    auto stale = create("app.g");
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->grant_holder().value());
    EXPECT_FALSE(has_privilege(stale->grant_holder(), "downloads"));
    ASSERT_TRUE(run_until(io_, [&] { return stale->grant_holder().value() != nullptr; }));
    EXPECT_EQ(stale->grant_holder().value()->hosts, std::set<std::string>{"api.example.com"});
    EXPECT_EQ(registry->calls.load(), 1);
}

TEST_F(InstanceSetup, SessionTableDropsTerminatedInstancesNoLongerMapped) {
    InstanceMap instances;
    SessionTable table;
    auto mapped = construct_ovapp("app.s1", platform_, nullptr, false, OvAppKind::Regular);
    auto gone = construct_ovapp("app.s2", platform_, nullptr, false, OvAppKind::Regular);
    auto busy = construct_ovapp("app.s3", platform_, nullptr, false, OvAppKind::Regular);
    auto gate = std::make_shared<ShutdownGate>();
    gate->active_uses = 1;
    busy->set_shutdown_gate(gate);
    insert_instance_if_absent(instances, "app.s1", mapped);
    for (const auto& app : {mapped, gone, busy}) {
        app->terminated_signal().set(true);
        register_instance_session(table, instances, app);
    }
    // Registering a new one sweeps: the mapped and the busy stay.
    auto fresh = construct_ovapp("app.s4", platform_, nullptr, false, OvAppKind::Regular);
    register_instance_session(table, instances, fresh);
    EXPECT_TRUE(table.sessions.contains(mapped->session_id()));
    EXPECT_FALSE(table.sessions.contains(gone->session_id()));
    EXPECT_TRUE(table.sessions.contains(busy->session_id()));
    EXPECT_TRUE(table.sessions.contains(fresh->session_id()));
}

}  // namespace
