// The manager's start-up: the directory tree, the metadata database, the
// install of the home mini-app from the assets directory and the sweep of
// test profiles.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/session/ovapps.h"
#include "ostrel/pal/durable_io.h"
#include "instance_test_support.h"

using namespace orvane::ovapp;
namespace fs = std::filesystem;

namespace {

// The binary's configuration: the home mini-app "h" at 1.2.0.
void install_home_config() { ASSERT_TRUE(test::install_home_app_config()); }

// Binary mode keeps the bytes exact, which the comparison of blob.bin relies on. A file that
// cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Relative path -> bytes of every regular file below `dir`.
std::map<std::string, std::string> tree(const fs::path& dir) {
    // Keys are relative, so two trees in different places are equal when their files are.
    // Directories are not recorded, so an extra empty one goes unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_bytes(entry.path());
    }
    return files;
}

// Doubled braces come out as single ones in the JSON; the one plain pair takes the version.
std::string home_manifest(std::string_view version) {
    return fmt::format(R"({{"appId": "h", "appName": "Home", "version": "{}", "logic": false,
        "pages": [{{"name": "index", "path": "pages/index"}}]}})",
                       version);
}

// Runs start-ups on a temporary host. start() throws away the state held in the process but keeps
// the files, so a second call acts like launching the program again after the first run. The tests
// change files between two starts and then compare the install directory with the assets.
class InitOvApps : public ::testing::Test {
protected:
    void SetUp() override {
        install_home_config();
        orvane::ovapp::test::FingerprintProvider::installed().set("device-1");
        config_ = orvane::ovapp::test::temporary_host_config(dir_.path());
        write(config_.assets_dir / "h" / "ovapp.json", home_manifest("1.2.0"));
        write(config_.assets_dir / "h" / "pages" / "index" / "index.js", "render();\n");
        // The length of 4 is given because the text begins with a zero byte, at which a plain C
        // string would end. The file makes the tree comparison cover binary content too.
        write(config_.assets_dir / "h" / "img" / "deep" / "blob.bin", std::string("\0\x01\xff\n", 4));
        // The downloads directory the user chose, inside the temporary host.
        write(config_.data_dir / "app_state" / "settings.json",
              fmt::format(R"({{"downloadDir": "{}"}})", (dir_.path() / "downloads").string()));
    }

    // The state of a fresh process: the manager, the database, the platform
    // handle and what else a start-up fills go with the one before.
    void reset_slots() {
        mini_apps_.reset();
        mini_apps_.emplace();
    }

    // A file stream does not create missing directories, so they are made first. An existing file
    // is replaced, which the tests use to change an installed manifest.
    static void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // One start-up of a fresh process (the process-wide slots emptied first).
    std::expected<OvAppsInit, OvAppError> start() {
        reset_slots();
        return init_ovapps(config_, nullptr, nullptr, nullptr);
    }

    // Derived from the app id and not read from the database, so the install path in the record
    // can be checked against it.
    fs::path install_dir() const { return config_.data_dir / "orvane" / "ovapps" / derive_fingermark("h", false); }

    std::optional<OvAppRecord> installed_record() {
        // The result has two layers: reading can fail, which fails the test, or succeed and find
        // nothing installed. Both come back as an empty optional.
        auto record = read_installed_record("h", ReleaseType::Release);
        EXPECT_TRUE(record);
        return record ? *record : std::nullopt;
    }

    ostrel::testing::TempDir dir_;
    // Declared after dir_ and so destroyed before it: what the manager holds open is let go before
    // the temporary directory is removed.
    std::optional<MiniApps> mini_apps_{std::in_place};
    orvane::platform::WindowsAppConfig config_;
};

TEST_F(InitOvApps, FirstStartLaysOutTheTreeAndInstallsTheHomeApp) {
    orvane::ovapp::test::LogCapture log;
    auto started = start();
    ASSERT_TRUE(started) << to_string(started.error());
    EXPECT_EQ(started->started_home_app_id, "h");
    EXPECT_EQ(started->platform->data_dir, config_.data_dir);

    // The last directory in the list is the one named in settings.json, so its presence shows that
    // the user's choice was read.
    for (const auto& dir : {config_.data_dir / "orvane" / "ovapps", config_.data_dir / "orvane" / "plugins",
                            config_.data_dir / "orvane" / "userdata", config_.data_dir / "orvane" / "usercache",
                            config_.data_dir / "orvane" / "storage", config_.cache_dir / "orvane" / "ovapps" / "temp",
                            dir_.path() / "downloads"}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_FALSE(fs::exists(config_.data_dir / "orvane" / "test-profiles"));
    EXPECT_TRUE(fs::is_regular_file(config_.data_dir / "orvane" / "ovapp-index.kvs"));

    // Compared in both directions, so the install may neither lose a file nor add one of its own.
    EXPECT_EQ(tree(install_dir()), tree(config_.assets_dir / "h"));
    auto record = installed_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, (SemanticVersion{1, 2, 0}));
    EXPECT_EQ(record->install_path, install_dir());
    EXPECT_EQ(log.count("Installing home ovapp from bundled assets: home ovapp is not installed or install is invalid",
                        "h"),
              1u);
    EXPECT_EQ(log.count("OvApps initialized successfully"), 1u);

    auto home = lookup_ovapp("h");
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->is_home());
    EXPECT_EQ(home->bundle_dir(), install_dir());
    // The manifest lists a single page, and the app takes its path as the start page without being
    // given one.
    EXPECT_EQ(home->lock_instance_state()->options.path, "pages/index");
    EXPECT_EQ(ovapps_manager()->gate, home->shutdown_gate());
}

TEST_F(InitOvApps, EqualVersionsDoNotReinstallANewerBundleDoes) {
    ASSERT_TRUE(start());
    // The bundle has no such file, and a reinstall does not keep it, so its presence tells whether
    // one took place.
    write(install_dir() / "marker", "kept");
    {
        orvane::ovapp::test::LogCapture log;
        ASSERT_TRUE(start());
        EXPECT_TRUE(fs::exists(install_dir() / "marker"));
        EXPECT_EQ(log.count_containing("Installing home ovapp"), 0u);
    }

    // What is installed is older than the bundle: reinstalled, the marker gone.
    write(install_dir() / "ovapp.json", home_manifest("1.1.0"));
    orvane::ovapp::test::LogCapture log;
    ASSERT_TRUE(start());
    // Only the manifest in the install directory was changed, while the record in the database
    // still says 1.2.0. The 1.1.0 in this text shows that the version is taken from the installed
    // files.
    EXPECT_EQ(log.count("Installing home ovapp from bundled assets: bundled version 1.2.0 is newer than installed 1.1.0",
                        "h"),
              1u);
    EXPECT_EQ(tree(install_dir()), tree(config_.assets_dir / "h"));
    EXPECT_EQ(installed_record()->version, (SemanticVersion{1, 2, 0}));
}

TEST_F(InitOvApps, ADeletedInstallDirectoryIsReinstalled) {
    ASSERT_TRUE(start());
    // Only the files go; the database record stays. The start-up must therefore look at the
    // directory too, and cannot rely on the record alone.
    fs::remove_all(install_dir());
    orvane::ovapp::test::LogCapture log;
    ASSERT_TRUE(start());
    EXPECT_EQ(tree(install_dir()), tree(config_.assets_dir / "h"));
    // A missing directory counts as not installed, not as a version that could not be read.
    EXPECT_EQ(log.count_containing("Failed to inspect installed home ovapp version"), 0u);
    EXPECT_EQ(log.count_containing("home ovapp is not installed or install is invalid"), 1u);
}

TEST_F(InitOvApps, ABrokenBundleFailsTheStartUp) {
    // The text is no valid JSON, so the start-up ends with an error and must leave no install
    // directory behind.
    write(config_.assets_dir / "h" / "ovapp.json", "{ not json");
    orvane::ovapp::test::LogCapture log;
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, OvAppError::Kind::InvalidJsonFile);
    EXPECT_EQ(log.count_containing("Failed to install home OvApp: "), 1u);
    EXPECT_FALSE(fs::exists(install_dir()));
    // The manager stays installed.
    EXPECT_TRUE(ovapps_manager());
}

// A full disk during the install: the error keeps the system's cause and
// names the file below the app store, never by the host's own path.
TEST_F(InitOvApps, AnInstallOnAFullDiskSaysSoWithoutTheHostsPath) {
    namespace seam = ostrel::pal::fault_seam;
    // This start-up has to succeed, because the install below needs a manager. The fault is
    // therefore armed only afterwards.
    ASSERT_TRUE(start());
    auto manager = ovapps_manager();
    ASSERT_TRUE(manager);
    // The first durable write from here on fails with ENOSPC.
    seam::fail_nth(ostrel::pal::DurableCall::Write, 1, ENOSPC);
    auto installed = install_shipped_ovapp(*manager, "h");
    // Read before disarming, and disarmed before any assertion: a fatal assertion returns from the
    // test, and the fault would stay armed for the tests after it.
    const bool fired = seam::fired();
    seam::disarm();
    ASSERT_TRUE(fired);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, OvAppError::Kind::IoError);
    const std::string& message = installed.error().message;
    // filename() is only the last part of the install directory, so the message must begin with
    // that name and a slash, not with the full path.
    EXPECT_TRUE(message.starts_with("cannot write " + install_dir().filename().string() + "/")) << message;
    EXPECT_TRUE(message.ends_with(": No space left on device")) << message;
    EXPECT_EQ(message.find(dir_.path().string()), std::string::npos) << message;
}

TEST_F(InitOvApps, ResolversAreCheckedBeforeAnythingIsTouched) {
    // The callable accepts any arguments and does nothing; what matters here is that a resolver is
    // given at all.
    ASSERT_TRUE(init_ovapps(config_, [](auto&&...) {}, nullptr, nullptr));
    // The running apps are ended but mini_apps_ is kept, so the second call still meets the
    // resolvers of the first.
    ASSERT_TRUE(mini_apps_->end_running_apps(std::chrono::seconds(10)));
    // A directory that does not exist yet. If it is there after the refused call, the start-up
    // touched the disk before checking the resolvers.
    const auto other = dir_.path() / "second";
    auto config = config_;
    config.data_dir = other;
    auto again = init_ovapps(config, [](auto&&...) {}, nullptr, nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), OvAppError::runtime("native resource grant resolvers were already installed"));
    EXPECT_FALSE(fs::exists(other));

    // When the first start-up had no resolvers, a second one stops at the
    // manager singleton.
    reset_slots();
    ASSERT_TRUE(init_ovapps(config_, nullptr, nullptr, nullptr));
    EXPECT_EQ(init_ovapps(config_, nullptr, nullptr, nullptr).error(),
              OvAppError::runtime("OvApps manager singleton had been initialized by another instance"));
}

TEST_F(InitOvApps, TheTestProfileSweepNeverLeavesItsDirectory) {
    const auto profiles = config_.data_dir / "orvane" / "test-profiles";
    // The file in here can be reached through two links, one directly among the profiles and one
    // inside a stale profile. A sweep that followed either could delete it.
    const auto outside = dir_.path() / "outside";
    write(outside / "keep.txt", "precious");
    write(profiles / "stale" / "storage.kvs", "x");
    write(profiles / "in-use" / "storage.kvs", "x");
    fs::create_directory_symlink(outside, profiles / "linked");
    fs::create_directory_symlink(outside, profiles / "stale" / "inner-link");
    reset_slots();
    // Set after the reset, so that the reset cannot clear it, and before the start-up, whose sweep
    // must spare this profile.
    set_test_profile_root("app.t", profiles / "in-use");
    ASSERT_TRUE(init_ovapps(config_, nullptr, nullptr, nullptr));

    EXPECT_FALSE(fs::exists(profiles / "stale"));
    // symlink_status looks at the link and not at its target, so this shows that the link itself
    // was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(profiles / "linked")));
    EXPECT_TRUE(fs::exists(profiles / "in-use" / "storage.kvs"));
    EXPECT_EQ(read_bytes(outside / "keep.txt"), "precious");
}

}  // namespace
