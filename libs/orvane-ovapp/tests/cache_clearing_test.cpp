// Cache clearing: what goes, what stays because it is used or recorded, and
// the report.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "orvane/ovapp/update/cache_clearing.h"
#include "orvane/ovapp/core/storage_sweeps.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/ovapp/common/paths_in_use.h"
#include "package_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// Times are set by hand and never waited for, so what a sweep takes depends on the stamps and
// registrations each test makes. Staleness is judged against the real clock.
class CacheClearing : public HostFixture {
protected:
    fs::path data() const { return root() / "data" / "orvane"; }
    fs::path cache() const { return root() / "cache" / "orvane" / "ovapps"; }

    // A file of `size` bytes last written `age` ago.
    void aged_file(const fs::path& path, std::size_t size, std::chrono::seconds age) {
        write_file(path, std::string(size, 'x'));
        // The stamp has to follow the write, because writing sets the modification time to now. A
        // negative `age` gives a time in the future.
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }
    // For directories: creating an entry inside one renews its modification time, so call this
    // after the last file has been written there.
    void age(const fs::path& path, std::chrono::seconds by) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - by);
    }

    // Fails the test without stopping it when clearing returns an error, and then hands back an
    // empty report so that callers can still read its fields.
    CacheClearReport clear() {
        auto report = clear_ovapp_caches();
        EXPECT_TRUE(report) << to_string(report.error());
        return report ? *report : CacheClearReport{};
    }
};

// Without a host, measuring answers a plain 0 while clearing returns an error, so a 0 alone does
// not tell that there is nothing to clear.
TEST_F(CacheClearing, NeedsTheHost) {
    const MiniApps not_started;
    EXPECT_EQ(measure_ovapp_caches(), 0u);
    auto report = clear_ovapp_caches();
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), OvAppError::runtime("app runtime is not initialized"));
}

// Every file here has age 0: these caches have no minimum age, and only a registration keeps a
// directory.
TEST_F(CacheClearing, UserCachesAndTemporaryDirectoriesOfStoppedAppsGo) {
    aged_file(data() / "usercache" / "running" / "a.bin", 100, std::chrono::seconds(0));
    aged_file(data() / "usercache" / "stopped" / "b.bin", 250, std::chrono::seconds(0));
    aged_file(data() / "usercache" / "stopped" / "deep" / "c.bin", 50, std::chrono::seconds(0));
    aged_file(cache() / "temp" / "fm" / "1" / "t.bin", 10, std::chrono::seconds(0));
    aged_file(cache() / "temp" / "fm" / "2" / "t.bin", 20, std::chrono::seconds(0));
    aged_file(cache() / "icons" / "abc.png", 5, std::chrono::seconds(0));
    // A link inside a cache goes as a link; its target stays.
    aged_file(root() / "outside" / "keep.bin", 7, std::chrono::seconds(0));
    fs::create_directory_symlink(root() / "outside", data() / "usercache" / "stopped" / "link");

    // A registration lasts as long as the returned object, so both are named and live past
    // `clear()`; a discarded temporary would end its registration at once.
    const auto running = register_paths_in_use(data() / "usercache" / "running");
    const auto session = register_paths_in_use(cache() / "temp" / "fm" / "2");
    // The size walk counts what the clean-up then frees.
    EXPECT_EQ(measure_ovapp_caches(), 250u + 50u + 10u + 5u);
    const auto report = clear();

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    // Counts the registered directories that were passed over, not the files in them.
    EXPECT_EQ(report.skipped_active_paths, 2u);
    EXPECT_EQ(report.freed_bytes, 250u + 50u + 10u + 5u);
    EXPECT_EQ(report.webview, "");
    EXPECT_TRUE(fs::exists(data() / "usercache" / "running" / "a.bin"));
    EXPECT_FALSE(fs::exists(data() / "usercache" / "stopped"));
    EXPECT_FALSE(fs::exists(cache() / "temp" / "fm" / "1"));
    EXPECT_TRUE(fs::exists(cache() / "temp" / "fm" / "2"));
    EXPECT_TRUE(tree_of(cache() / "icons").empty());
    EXPECT_TRUE(fs::exists(root() / "outside" / "keep.bin"));
}

TEST_F(CacheClearing, OnlyStaleUnrecordedPackagesAndArchivesGo) {
    const auto installs = data() / "ovapps";
    aged_file(installs / "recorded" / "ovapp.json", 1, std::chrono::seconds(0));
    // Well past the hour, so only the record made next can keep this directory.
    age(installs / "recorded", std::chrono::hours(3));
    ASSERT_TRUE(record_installed_package("demo", ReleaseType::Release, "1.0.0", installs / "recorded", std::nullopt));
    aged_file(installs / "young" / "ovapp.json", 1, std::chrono::seconds(0));
    age(installs / "young", std::chrono::minutes(10));
    aged_file(installs / "stale" / "ovapp.json", 30, std::chrono::seconds(0));
    // The directory's own time decides: the file inside was written just now, yet the package is
    // expected to go.
    age(installs / "stale", std::chrono::hours(2));
    aged_file(installs / "display-icons" / "own.png", 3, std::chrono::seconds(0));
    // Old and unrecorded like `stale`, but this folder is no package and has to survive the sweep.
    age(installs / "display-icons", std::chrono::hours(2));

    const auto downloads = cache() / "download";
    aged_file(downloads / "pending.tar.zst", 40, std::chrono::hours(100));
    ASSERT_TRUE(write_downloaded_record({"demo", ReleaseType::Release, {1, 1, 0}, downloads / "pending.tar.zst", std::nullopt}));
    aged_file(downloads / "orphan.tar.zst", 60, std::chrono::hours(2));
    aged_file(downloads / "fresh.tar.part", 70, std::chrono::minutes(5));
    // Last written two hours from now, so its age is negative and it does not count as stale.
    aged_file(downloads / "future.tar.zst", 80, -std::chrono::hours(2));

    // Only `stale` (30) and `orphan.tar.zst` (60) qualify; the recorded, young and future entries
    // add nothing.
    EXPECT_EQ(measure_ovapp_caches(), 30u + 60u);
    const auto report = clear();
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.freed_bytes, 30u + 60u);
    EXPECT_EQ(measure_ovapp_caches(), 0u);
    EXPECT_EQ(tree_of(installs), (std::set<std::string>{"display-icons", "display-icons/own.png", "recorded",
                                                        "recorded/ovapp.json", "young", "young/ovapp.json"}));
    EXPECT_EQ(tree_of(downloads), (std::set<std::string>{"fresh.tar.part", "future.tar.zst", "pending.tar.zst"}));
}

TEST_F(CacheClearing, StaleMeansAnHourOldAndAnEntryInUseIsNeverTouched) {
    const auto dir = cache() / "icons";
    aged_file(dir / "young.png", 1, std::chrono::seconds(3599));
    // The limit is inclusive: 3600 seconds is stale, 3599 is not.
    aged_file(dir / "old.png", 2, std::chrono::seconds(3600));
    aged_file(dir / "kept.png", 3, std::chrono::hours(5));
    EXPECT_FALSE(is_stale_entry(dir / "young.png", {}));
    EXPECT_TRUE(is_stale_entry(dir / "old.png", {}));
    // The second argument lists paths to keep; the same file that was stale one line above is now
    // protected.
    EXPECT_FALSE(is_stale_entry(dir / "old.png", {(dir / "old.png").string()}));
    EXPECT_FALSE(is_stale_entry(dir / "missing.png", {}));

    SweepReport report;
    {
        const auto use = register_paths_in_use(dir / "kept.png");
        EXPECT_FALSE(is_stale_entry(dir / "kept.png", {}));
        // Removal checks for use itself, so a registered path is counted as skipped and not as an
        // error.
        remove_swept_path(dir, dir / "kept.png", report);
    }
    EXPECT_EQ(report.skipped_in_use, 1u);
    EXPECT_EQ(report.freed_bytes, 0u);
    EXPECT_TRUE(fs::exists(dir / "kept.png"));
    // The registration ended with the block, so the same call now deletes the file. The report
    // adds up over calls: 0 + 3 bytes, and the missing `gone.png` adds neither bytes nor an error.
    remove_swept_path(dir, dir / "kept.png", report);
    remove_swept_path(dir, dir / "gone.png", report);
    EXPECT_EQ(report.freed_bytes, 3u);
    EXPECT_TRUE(report.errors.empty());

    // A blank install path protects nothing.
    ASSERT_TRUE(record_installed_package("blank", ReleaseType::Release, "1.0.0", "   ", std::nullopt));
    // Recording the blank path succeeded, yet reading gives no entry, so no sweep can take it for
    // a directory to keep.
    auto installed = read_installed_records();
    ASSERT_TRUE(installed) << to_string(installed.error());
    EXPECT_TRUE(installed->empty());
    SweepReport listing;
    EXPECT_TRUE(list_subdirectories(cache() / "nowhere", listing).empty());
    EXPECT_TRUE(listing.errors.empty());
}

TEST_F(CacheClearing, AnUnreadableTableSkipsItsStep) {
    const auto installs = data() / "ovapps";
    aged_file(installs / "stale" / "ovapp.json", 30, std::chrono::seconds(0));
    age(installs / "stale", std::chrono::hours(2));
    aged_file(cache() / "download" / "orphan.tar.zst", 60, std::chrono::hours(2));
    {
        // Puts text that is not JSON straight into the table, past the recording functions. The
        // block ends the transaction before `clear()` reads the table.
        auto txn = *db_->begin_write();
        ASSERT_TRUE(txn.put(*db_->table(kInstalledTable), "broken::release::prod", "{not json"));
        ASSERT_TRUE(txn.commit());
    }

    const auto report = clear();
    // One unreadable table gives one failure and the other steps still run. It must be an ASSERT,
    // as the next check reads element 0.
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_TRUE(report.failures[0].starts_with("installed package metadata: Bridge error: JSON Processing Error: "))
        << report.failures[0];
    // Without readable records nobody can tell whether this package is in use, so it stays despite
    // its two hours; only the 60 bytes of the download are freed.
    EXPECT_TRUE(fs::exists(installs / "stale"));
    EXPECT_FALSE(fs::exists(cache() / "download" / "orphan.tar.zst"));
    EXPECT_EQ(report.freed_bytes, 60u);
}

}  // namespace
