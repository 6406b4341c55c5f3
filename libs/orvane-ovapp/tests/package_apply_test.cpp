// Making an instance ready: downloaded updates applied with rollback, channel
// switches and instance kinds.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "orvane/ovapp/session/instance_ready.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/ovapp/update/package_download.h"
#include "package_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// Drives downloaded packages through to a ready app instance and checks the files, records and
// instance table afterwards. The usual order is to install 1.0.0, stage an archive with its
// pending record, then call ready(), which applies the update and returns an instance. Some tests
// call apply_downloaded_update directly to see its error, because ready() logs a failed update and
// falls back to the old bundle. After a failure the old bundle and its record must remain while
// the pending record is gone. The last two tests cover channel switches and control surfaces.
constexpr std::string_view kApp = "demo";

class PackageApply : public HostFixture {
protected:
    fs::path installs() const { return root() / "data" / "orvane" / "ovapps"; }
    fs::path downloads() const { return root() / "cache" / "orvane" / "ovapps" / "download"; }

    // The installed 1.0.0 bundle of the app, in `dir` (its usual place by default).
    fs::path install_old(std::optional<fs::path> dir = std::nullopt, std::string_view extra = "") {
        // The flag passed to derive_fingermark picks the folder: false gives the release place,
        // true the draft place used by the last test. `extra` is spliced into the manifest JSON,
        // so it has to begin with a comma.
        const auto bundle = dir.value_or(installs() / derive_fingermark(kApp, false));
        write_file(bundle / "ovapp.json", manifest_json(kApp, "1.0.0", extra));
        write_file(bundle / "pages" / "index" / "index.html", "old");
        EXPECT_TRUE(record_installed_package(kApp, ReleaseType::Release, "1.0.0", bundle, std::string_view("aaaa")));
        return bundle;
    }

    // A downloaded update of `version` holding `entries`, recorded with its
    // checksum (or without one).
    fs::path stage(std::string_view version, const std::vector<TarEntry>& entries, bool with_checksum = true) {
        // The archive name is fixed, so staging again overwrites the previous archive.
        const auto archive = downloads() / "pkg.tar.zst";
        write_package(archive, entries);
        // The parse result is dereferenced unchecked, so `version` must be a valid semantic
        // version.
        PendingUpdateRecord record{std::string(kApp), ReleaseType::Release, *parse_semantic_version(version), archive,
                                   std::nullopt};
        // The digest is that of the file as it is now; rewriting the archive later makes the
        // record disagree with it.
        if (with_checksum) record.checksum_sha256 = *file_sha256_hex(archive);
        EXPECT_TRUE(write_downloaded_record(record));
        return archive;
    }

    std::expected<std::shared_ptr<OvApp>, OvAppError> ready(ChannelRequest channel = ChannelRequest::Release,
                                                            OvAppKind kind = OvAppKind::Regular) {
        return ensure_ovapp_ready(*manager_, std::string(kApp), channel, kind);
    }

    // The outer result is the read itself, the inner one the record that may be absent. Both are
    // dereferenced unchecked, so call this after install_old.
    OvAppRecord installed() const { return **read_installed_record(kApp, ReleaseType::Release); }
    // Tells whether the pending record exists; it says nothing about the archive file.
    bool pending() const { return read_downloaded_record(kApp, ReleaseType::Release)->has_value(); }
};

TEST_F(PackageApply, APackageOfAnotherAppIsRolledBack) {
    LogCapture log;
    const auto old_dir = install_old();
    const auto before = installed();
    // The record says demo while the manifest inside the archive says other.app.
    const auto archive = stage("1.1.0", app_package("other.app", "1.1.0"));

    auto app = ready();
    // A failed update does not make ready() fail as long as the installed bundle can serve.
    ASSERT_TRUE(app) << to_string(app.error());
    EXPECT_EQ((*app)->bundle_dir(), old_dir);
    EXPECT_EQ((*app)->lock_manifest()->manifest.version, "1.0.0");
    // Compares the whole record with the copy taken before staging, so a half-updated version,
    // path or checksum would show.
    EXPECT_EQ(installed(), before);
    EXPECT_FALSE(pending());
    EXPECT_FALSE(fs::exists(archive));
    // Together with the next check this proves the old folder is the sole entry; an unpacked
    // directory left behind would make the count 2.
    EXPECT_EQ(tree_of(installs()).count(old_dir.filename().string()), 1u);
    EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(installs()), [](auto&) { return true; }), 1);
    EXPECT_EQ(log.count_containing("Failed to apply downloaded update; trying the existing bundle: Invalid parameter: "
                                   "package ovapp.json appId 'other.app' does not match 'demo'"),
              1u);
    EXPECT_EQ(lookup_instance(manager_->instances, kApp), *app);
}

TEST_F(PackageApply, AValidPackageBecomesTheInstalledBundle) {
    const auto old_dir = install_old();
    const auto archive = stage("1.1.0", app_package(kApp, "1.1.0"));
    // Taken before ready(), because a successful update deletes the archive.
    const auto digest = *file_sha256_hex(archive);

    auto app = ready();
    ASSERT_TRUE(app) << to_string(app.error());
    const auto record = installed();
    EXPECT_EQ(record.version, (SemanticVersion{1, 1, 0}));
    EXPECT_EQ(record.checksum_sha256, digest);
    EXPECT_EQ(record.install_path.parent_path(), installs());
    // The new bundle gets its own folder beside the old one, named by fingermark, version and a
    // further suffix, and does not overwrite the old folder in place.
    EXPECT_TRUE(record.install_path.filename().string().starts_with(derive_fingermark(kApp, false) + "-1.1.0-"));
    EXPECT_EQ((*app)->bundle_dir(), record.install_path);
    EXPECT_EQ((*app)->lock_manifest()->manifest.version, "1.1.0");
    // The replaced folder lies inside the install folder and is removed; one outside it is kept,
    // as a later test shows.
    EXPECT_FALSE(fs::exists(old_dir));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(fs::exists(archive));
}

TEST_F(PackageApply, AnUpdateWaitsUntilTheAppIsClosed) {
    install_old();
    auto first = ready();
    ASSERT_TRUE(first);
    // Staged after the first ready(), so an instance of 1.0.0 already exists when the update
    // arrives.
    stage("1.1.0", app_package(kApp, "1.1.0"));

    (*first)->set_session_state(SessionState::Opened);
    // While the session is open, the same instance comes back and the update stays pending, so a
    // running app does not lose its files.
    auto again = ready();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(pending());
    EXPECT_EQ(installed().version, (SemanticVersion{1, 0, 0}));

    (*first)->set_session_state(SessionState::Closed);
    auto updated = ready();
    ASSERT_TRUE(updated);
    // The update yields a new object, so a pointer kept from before the update still refers to the
    // old instance.
    EXPECT_NE(*updated, *first);
    EXPECT_EQ((*updated)->lock_manifest()->manifest.version, "1.1.0");
    EXPECT_FALSE(pending());
}

TEST_F(PackageApply, AnArchiveChangedSinceItsDownloadIsNotExtracted) {
    LogCapture log;
    const auto old_dir = install_old();
    const auto archive = stage("1.1.0", app_package(kApp, "1.1.0"));
    // The bytes change but app id and version stay right, so those manifest checks could not tell
    // the difference; the recorded digest is what gives it away.
    write_package(archive, app_package(kApp, "1.1.0", R"(, "minRuntime": "0.1.0")"));

    auto app = ready();
    ASSERT_TRUE(app);
    EXPECT_EQ((*app)->bundle_dir(), old_dir);
    EXPECT_FALSE(pending());
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(installs()), [](auto&) { return true; }), 1);
    EXPECT_EQ(log.count_containing("trying the existing bundle: I/O error: checksum mismatch: expected "), 1u);
}

TEST_F(PackageApply, AFailedExtractionLeavesNoDirectoryBehind) {
    const auto old_dir = install_old();
    const auto archive = downloads() / "pkg.tar.zst";
    // Junk after a short prefix cannot be unpacked. The length 4 is given explicitly so that
    // exactly those bytes are taken.
    write_file(archive, std::string("\x28\xB5\x2F\xFD", 4) + std::string(100, 'x'));
    // No checksum is recorded, so nothing is compared beforehand and the failure comes from the
    // extraction itself.
    ASSERT_TRUE(write_downloaded_record({std::string(kApp), ReleaseType::Release, {1, 1, 0}, archive, std::nullopt}));

    auto applied = apply_downloaded_update(*platform_, kApp, false);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.error().message.starts_with("Failed to extract archive ")) << applied.error().message;
    EXPECT_EQ(tree_of(installs()).count(old_dir.filename().string()), 1u);
    EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(installs()), [](auto&) { return true; }), 1);
    EXPECT_FALSE(pending());
}

TEST_F(PackageApply, InvalidPackagesAreRolledBackWithTheirReason) {
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
        std::string message;
    };
    // These archives unpack properly and fail on their content: a version other than the staged
    // 1.1.0, a runtime demand of 9.0.0, and no manifest at all.
    const std::vector<Case> cases = {
        {"version", app_package(kApp, "1.2.0"), "Invalid parameter: package ovapp.json version '1.2.0' does not match '1.1.0' for demo"},
        {"runtime", app_package(kApp, "1.1.0", R"(, "minRuntime": "9.0.0")"), "9.0"},
        {"no manifest", {TarEntry::file("pages/index/index.html", "x")}, "ovapp.json: "},
    };
    const auto old_dir = install_old();
    // The rows share one old install, so a rollback that left something behind would also disturb
    // the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stage("1.1.0", c.entries);
        auto applied = apply_downloaded_update(*platform_, kApp, false);
        ASSERT_FALSE(applied);
        EXPECT_NE(to_string(applied.error()).find(c.message), std::string::npos) << to_string(applied.error());
        EXPECT_FALSE(pending());
        EXPECT_EQ(installed().install_path, old_dir);
        EXPECT_EQ(std::ranges::count_if(fs::directory_iterator(installs()), [](auto&) { return true; }), 1);
    }
    // A vanished archive: the record goes, nothing else happens.
    const auto archive = stage("1.1.0", app_package(kApp, "1.1.0"));
    fs::remove(archive);
    // Success here does not mean that an update was installed: with the archive gone the call
    // still succeeds, and the old install stays in use.
    ASSERT_TRUE(apply_downloaded_update(*platform_, kApp, false));
    EXPECT_FALSE(pending());
    EXPECT_EQ(installed().install_path, old_dir);
}

TEST_F(PackageApply, APreviousInstallOutsideTheInstallFolderIsKept) {
    const auto outside = root() / "outside-bundle";
    install_old(outside);
    stage("1.1.0", app_package(kApp, "1.1.0"));
    // Set beforehand so the test can see that applying the update clears it; otherwise the final
    // check would hold without any work being done.
    orvane::ovapp::set_app_source_override_value(kApp, AppSourceOverride::host_bundled());

    ASSERT_TRUE(apply_downloaded_update(*platform_, kApp, false));
    EXPECT_TRUE(fs::exists(outside / "ovapp.json"));
    EXPECT_NE(installed().install_path, outside);
    // The installed copy now serves the app.
    EXPECT_FALSE(app_source_override(kApp));
}

TEST_F(PackageApply, ChannelSwitchesAndKinds) {
    install_old();
    // A switch whose previous worker is still terminating.
    auto record = std::make_shared<ChannelSwitch>();
    {
        // The entry is put into its shard by hand under the shard's lock, and the block ends
        // before ready() is called, so the lock is free again by then.
        auto& shard = manager_->channel_switches.shard_for(kApp);
        std::unique_lock lock(shard.mutex);
        shard.entries[std::string(kApp)] = record;
    }
    // An unfinished switch makes ready() return an error at once instead of blocking until the
    // worker ends.
    auto waiting = ready();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), OvAppError::resource_exhausted("channel switch is waiting for the previous Logic worker"));
    record->finish({});
    auto release = ready();
    ASSERT_TRUE(release);
    // After finish() the next ready() succeeds and the entry has left the table, so a finished
    // switch does not hold up later calls.
    EXPECT_FALSE(find_channel_switch(manager_->channel_switches, kApp));

    // The release instance runs logic: no live switch to draft here.
    auto draft = ready(ChannelRequest::Draft);
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error(), OvAppError::resource_exhausted("a live Logic channel switch requires ensure_ovapp_ready"));

    // Control surfaces.
    auto surface_draft = ensure_ovapp_ready(*manager_, "surface", ChannelRequest::Draft, OvAppKind::ControlSurface);
    ASSERT_FALSE(surface_draft);
    EXPECT_EQ(surface_draft.error(),
              OvAppError::invalid_parameter("host control surfaces cannot select a downloaded draft"));
    auto surface = ensure_ovapp_ready(*manager_, "surface", ChannelRequest::Release, OvAppKind::ControlSurface);
    ASSERT_FALSE(surface);
    EXPECT_EQ(surface.error(), OvAppError::invalid_parameter("control surface replacement must remain host-bundled"));
}

TEST_F(PackageApply, AnInstanceWithoutLogicIsReplacedByTheOtherChannel) {
    // "logic": false is what permits the switch; the same draft request against an instance with
    // logic is refused in the test above.
    install_old(std::nullopt, R"(, "logic": false)");
    // The draft is just a manifest in its derived folder, with no installed or pending record
    // written for it by the test.
    write_file(installs() / derive_fingermark(kApp, true) / "ovapp.json", manifest_json(kApp, "2.0.0"));
    auto release = ready();
    ASSERT_TRUE(release);
    auto draft = ready(ChannelRequest::Draft);
    ASSERT_TRUE(draft) << to_string(draft.error());
    EXPECT_TRUE((*draft)->is_draft());
    // The shared pointer keeps the old object readable, but it is terminated, and the table now
    // gives the draft for this app id.
    EXPECT_TRUE((*release)->terminated());
    EXPECT_EQ(lookup_instance(manager_->instances, kApp), *draft);
}

}  // namespace
