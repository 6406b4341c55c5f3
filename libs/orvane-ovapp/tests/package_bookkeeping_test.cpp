// Installed-package bookkeeping: manifests of bundles, installed records and
// the removal of downloaded updates.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "package_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

class PackageBookkeeping : public HostFixture {
protected:
    // The tests place an archive here when its deletion should succeed. The path has to match the
    // download folder that delete_downloaded_update accepts, or the archive would count as an
    // outside file and stay.
    fs::path download_dir() const { return root() / "cache" / "orvane" / "ovapps" / "download"; }
};

TEST_F(PackageBookkeeping, RecordsTheInstalledPackage) {
    const auto dir = root() / "data" / "orvane" / "ovapps" / "bundle";
    // The checksum goes in as capitals and is expected back as "abcdef01", so records hold it in
    // lower case and later comparisons can rely on that.
    ASSERT_TRUE(record_installed_package("demo", ReleaseType::Draft, "1.2.3", dir, std::string_view("ABCDEF01")));
    auto record = read_installed_record("demo", ReleaseType::Draft);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->version, (SemanticVersion{1, 2, 3}));
    EXPECT_EQ((*record)->install_path, dir);
    EXPECT_EQ((*record)->fingermark, derive_fingermark("demo", true));
    EXPECT_EQ((*record)->checksum_sha256, "abcdef01");
    EXPECT_GT((*record)->last_open_at, 1'600'000'000);

    // Too few parts, too many, a non-digit and a leading space: the version must be exactly three
    // numbers. The refusal has to come before anything is stored, which the record lookup at the
    // end of the loop confirms.
    for (const char* version : {"1.2", "1.2.3.4", "1.x.3", " 1.2.3"}) {
        SCOPED_TRACE(version);
        auto refused = record_installed_package("other", ReleaseType::Release, version, dir, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), OvAppError::invalid_parameter(fmt::format("Invalid semantic version: {}", version)));
        EXPECT_FALSE(*read_installed_record("other", ReleaseType::Release));
    }
}

TEST_F(PackageBookkeeping, ReadsTheManifestOfABundle) {
    const auto dir = root() / "bundle";
    write_file(dir / "ovapp.json", manifest_json("demo", "2.0.0"));
    auto manifest = read_installed_manifest(dir);
    ASSERT_TRUE(manifest) << to_string(manifest.error());
    EXPECT_EQ(manifest->app_id, "demo");

    auto missing = read_installed_manifest(root() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, OvAppError::Kind::InvalidJsonFile);
    // Only the path prefix is compared, because the text after it describes the system's open
    // error and may differ between platforms.
    EXPECT_TRUE(missing.error().message.starts_with((root() / "nowhere" / "ovapp.json").string() + ": "))
        << missing.error().message;

    // Unparsable text gives the same error kind as an absent file, so callers can't tell the two
    // apart by kind alone.
    write_file(dir / "ovapp.json", "{not json");
    auto broken = read_installed_manifest(dir);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, OvAppError::Kind::InvalidJsonFile);

    // A manifest linked from outside the bundle is refused.
    const auto linked = root() / "linked";
    fs::create_directories(linked);
    fs::create_symlink(dir / "ovapp.json", linked / "ovapp.json");
    // The link's target still holds "{not json" from the step above. Making it valid again ensures
    // that the refusal comes from the link leaving the bundle and not from a parse error.
    write_file(dir / "ovapp.json", manifest_json("demo", "2.0.0"));
    auto outside = read_installed_manifest(linked);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, (linked / "ovapp.json").string() + ": path leaves the bundle");
}

TEST_F(PackageBookkeeping, DeletesTheArchiveThenTheRecord) {
    // No record: nothing to do.
    ASSERT_TRUE(delete_downloaded_update("demo", ReleaseType::Release));

    const auto archive = download_dir() / "pkg.tar.zst";
    write_file(archive, "bytes");
    PendingUpdateRecord record{"demo", ReleaseType::Release, {1, 1, 0}, archive, std::nullopt};
    ASSERT_TRUE(write_downloaded_record(record));
    // One call has to remove both the file and the record that points to it.
    ASSERT_TRUE(delete_downloaded_update("demo", ReleaseType::Release));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(*read_downloaded_record("demo", ReleaseType::Release));

    // A record whose archive is gone is deleted all the same.
    ASSERT_TRUE(write_downloaded_record(record));
    ASSERT_TRUE(delete_downloaded_update("demo", ReleaseType::Release));
    EXPECT_FALSE(*read_downloaded_record("demo", ReleaseType::Release));
}

TEST_F(PackageBookkeeping, NeverDeletesAnArchiveOutsideTheDownloadFolder) {
    LogCapture log;
    const auto outside = root() / "data" / "precious.txt";
    write_file(outside, "keep");
    ASSERT_TRUE(write_downloaded_record({"demo", ReleaseType::Release, {1, 1, 0}, outside, std::nullopt}));
    // The call still succeeds and drops the record. Only the file is spared, and the log line
    // tells of it; a failure here would leave a record that could not be cleared.
    ASSERT_TRUE(delete_downloaded_update("demo", ReleaseType::Release));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(*read_downloaded_record("demo", ReleaseType::Release));
    EXPECT_EQ(log.count_containing(fmt::format("Failed to remove archive file at {}: ", outside.string())), 1u);
}

}  // namespace
