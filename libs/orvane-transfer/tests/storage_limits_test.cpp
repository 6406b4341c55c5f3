// Storage limits on fixture trees: oldest first down to the marks, markers and
// in-use files kept, a test profile's userdata untouched, links neither
// followed nor counted.
#include "orvane/transfer/storage_limits.h"

#include <gtest/gtest.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using K = StorageQuotaErrorKind;

constexpr std::uint64_t kUnit = 1024;  // the fixtures' "megabyte"

// A file of `units` × kUnit bytes, `age` hours old.
void make(const fs::path& path, std::uint64_t units, int age) {
    // Zero units give an empty file, which is how the tests make markers that add nothing to a
    // folder's size.
    fs::create_directories(path.parent_path());
    ostrel::testing::write_file(path, std::string(units * kUnit, 'x'));
    // Set after the write, since writing would move the time back to now and undo the age that
    // eviction sorts by.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no fixed order; sorting lets tests compare against a written list.
    std::ranges::sort(out);
    return out;
}

class StorageLimitsTest : public ::testing::Test {
protected:
    ostrel::testing::TempDir dir_;
};

// With a limit of 10 units the 80 % mark is 8, which leaves a headroom of 2. Nine old units plus 2
// new make 11, trimmed to 8, so 6 old files stay. With 3 new units the headroom is exceeded and
// trimming stops at 10, so 7 stay.
TEST_F(StorageLimitsTest, TempQuotaEvictsOldestFirstDownToItsMark) {
    struct Case {
        const char* what;
        std::uint64_t new_units;
        // True when the new file already lies in the folder. Its size must then be counted once,
        // not added again: 9 + 2 is 11, not 13.
        bool new_in_folder;
        K answer;
        std::size_t old_left;
    };
    const Case cases[] = {
        {"growth within the headroom: down to 80 %", 2, false, K::Fits, 6},
        {"growth past the headroom: down to the limit", 3, false, K::Fits, 7},
        {"already in the folder at its size: down to 80 %", 2, true, K::Fits, 6},
        {"alone over the limit: everything goes, itself too", 11, true, K::TempQuotaExceeded, 0},
    };
    // The fields stand for temp, usercache, userdata and app storage in that order, as the calls
    // in these tests show; a zero leaves that limit off.
    const StorageLimits limits{10 * kUnit, 0, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path temp = dir_ / "temp";
        // Each case deletes files, so the tree is built anew for the next one.
        fs::remove_all(temp);
        // f0 is 100 hours old and f8 is 92, so eviction has to go through them in the order of
        // their numbers.
        for (int i = 0; i < 9; ++i) make(temp / "old" / ("f" + std::to_string(i)), 1, 100 - i);
        // Both the largest and the oldest file. If it were counted, 50 units would break the limit
        // in every case, and if it could be evicted it would go first.
        make(temp / ".download-staging" / "big", 50, 1000);
        const fs::path fresh = temp / "new.jpg";
        if (c.new_in_folder) make(fresh, c.new_units, 0);
        EXPECT_EQ(enforce_temp_quota(temp, fresh, c.new_units * kUnit, limits), c.answer);
        std::size_t old_left = 0;
        for (int i = 0; i < 9; ++i) old_left += fs::exists(temp / "old" / ("f" + std::to_string(i)));
        EXPECT_EQ(old_left, c.old_left);
        if (c.old_left > 0) {
            EXPECT_TRUE(fs::exists(temp / "old" / "f8")) << "the newest stays longest";
        }
        EXPECT_TRUE(fs::exists(temp / ".download-staging" / "big")) << "staging is neither counted nor deleted";
        // The quota call does not create the new file, so it exists only where the case put it
        // there and the answer left it in place.
        EXPECT_EQ(fs::exists(fresh), c.new_in_folder && c.answer == K::Fits);
    }
    // With the limit off neither a missing folder nor the largest possible size matters.
    EXPECT_EQ(enforce_temp_quota(dir_ / "none", dir_ / "none" / "x", UINT64_MAX, StorageLimits{}), K::Fits)
        << "a limit of 0 is unlimited";
}

TEST_F(StorageLimitsTest, CacheTrimKeepsMarkersAndInUseFilesAndRemovesEmptiedFolders) {
    const fs::path cache = dir_ / "data" / "orvane" / "usercache" / "app";
    make(cache / "deep" / "a" / "oldest.bin", 20, 90);
    make(cache / "photo.jpg", 20, 80);
    make(cache / "photo.ok", 0, 80);
    make(cache / "video.mp4", 10, 70);
    make(cache / "video.lock", 0, 70);
    make(cache / "x.part", 10, 60);
    make(cache / "in-use.bin", 10, 50);
    make(cache / "newest.bin", 9, 1);
    // For a limit of 100 units trimming starts at 80 and goes on until at most 50 are left.
    const StorageLimits limits{0, 100 * kUnit, 0, 0};
    const fs::path in_use[] = {cache / "in-use.bin"};

    // 79 units: below 80 % of the limit, nothing happens.
    EXPECT_EQ(enforce_usercache_limit(cache, cache / "incoming", 0, std::nullopt, in_use, limits), K::Fits);
    // All eight files are still there, since 20 + 20 + 10 + 10 + 10 + 9 is 79.
    EXPECT_EQ(names_in(cache).size(), 8u);

    // One more unit reaches 80 %: trimmed oldest first until at most half.
    make(cache / "tick", 1, 0);
    EXPECT_EQ(enforce_usercache_limit(cache, cache / "incoming", 0, std::nullopt, in_use, limits), K::Fits);
    // From 80 units oldest.bin takes 20 and photo.jpg 20, leaving 40, which is under 50, so the
    // next oldest, video.mp4, stays. photo.ok is gone along with photo.jpg, while video.lock
    // remains beside its video.
    EXPECT_EQ(names_in(cache), (std::vector<std::string>{"in-use.bin", "newest.bin", "tick", "video.lock",
                                                         "video.mp4", "x.part"}));
    EXPECT_FALSE(fs::exists(cache / "deep")) << "emptied folders go";
    EXPECT_TRUE(fs::exists(cache)) << "but never the cache folder itself";

    // 101 units can't fit under 100 even in an empty cache, so evicting would lose files for
    // nothing.
    EXPECT_EQ(enforce_usercache_limit(cache, cache / "huge", 101 * kUnit, std::nullopt, {}, limits),
              K::UsercacheQuotaExceeded);
    EXPECT_EQ(names_in(cache).size(), 6u) << "a write larger than the limit evicts nothing";
}

TEST_F(StorageLimitsTest, AppStorageEvictsAcrossSharedCachesButNeverBesideATestProfilesCache) {
    // The shared layout: every app's cache under <data>/orvane/usercache.
    const fs::path orvane = dir_ / "shared" / "orvane";
    make(orvane / "usercache" / "a" / "a-old", 10, 90);
    make(orvane / "usercache" / "b" / "b-old", 10, 80);
    make(orvane / "usercache" / "a" / "a-new", 10, 10);
    make(orvane / "userdata" / "a" / "keep", 10, 100);
    // The usercache limit is set far above the sizes used, so only the 30 units for app storage
    // decide.
    const StorageLimits limits{0, 1000 * kUnit, 0, 30 * kUnit};
    // Three cache files and the userdata make 40 units, and the new file brings 45. Dropping a-old
    // and b-old leaves 25, within 30, so a-new survives.
    EXPECT_EQ(enforce_app_storage_limit(orvane / "userdata" / "a", orvane / "usercache" / "a",
                                        orvane / "userdata" / "a" / "new", 5 * kUnit, {}, limits),
              K::Fits);
    EXPECT_FALSE(fs::exists(orvane / "usercache" / "a" / "a-old"));
    EXPECT_FALSE(fs::exists(orvane / "usercache" / "b" / "b-old")) << "other apps' caches count and are trimmed too";
    EXPECT_TRUE(fs::exists(orvane / "usercache" / "a" / "a-new"));
    EXPECT_TRUE(fs::exists(orvane / "userdata" / "a" / "keep"));

    // A test profile: userdata and temp beside the cache folder.
    const fs::path profile = dir_ / "profile" / "app";
    make(profile / "userdata" / "old-data", 30, 100);
    make(profile / "temp" / "old-temp", 10, 100);
    make(profile / "usercache" / "c-old", 10, 50);
    // Userdata and the new file alone make 35 units against 30, so emptying the cache can't be
    // enough. The cache is trimmed all the same and the answer is still a refusal.
    EXPECT_EQ(enforce_app_storage_limit(profile / "userdata", profile / "usercache", profile / "userdata" / "new",
                                        5 * kUnit, {}, limits),
              K::AppStorageQuotaExceeded);
    EXPECT_FALSE(fs::exists(profile / "usercache" / "c-old"));
    EXPECT_TRUE(fs::exists(profile / "userdata" / "old-data")) << "userdata is never evicted";
    EXPECT_TRUE(fs::exists(profile / "temp" / "old-temp")) << "nor temp";

    // The cache has no files left by now, so a search for more space must come back empty-handed
    // instead of moving on to the folders beside it.
    free_space_after_disk_full(profile / "usercache", 1, {});
    EXPECT_TRUE(fs::exists(profile / "userdata" / "old-data"));
    EXPECT_TRUE(fs::exists(profile / "temp" / "old-temp"));
}

TEST_F(StorageLimitsTest, LinksOutOfTheTreeAreNeitherFollowedNorCounted) {
    const fs::path outside = dir_ / "outside";
    // Large and very old, so following a link would show at once: in the size, and as the first
    // file evicted.
    make(outside / "precious", 100, 1000);
    const fs::path cache = dir_ / "orvane" / "usercache" / "app";
    make(cache / "own", 10, 10);
    // A linked folder and a linked file are separate cases for a tree walk, so the cache gets one
    // of each.
    fs::create_directory_symlink(outside, cache / "link-dir");
    fs::create_symlink(outside / "precious", cache / "link-file");

    EXPECT_EQ(folder_size(cache), 10 * kUnit);
    std::uint64_t total = 0;
    EXPECT_EQ(collect_eviction_candidates(cache, total).size(), 1u);
    EXPECT_EQ(total, 10 * kUnit);
    // Asks for more than could ever be freed, starting above the app's folder, so everything that
    // may go does go. What survives was out of reach, not merely spared.
    free_cache_space(dir_ / "orvane" / "usercache", UINT64_MAX, {});
    EXPECT_FALSE(fs::exists(cache / "own"));
    EXPECT_TRUE(fs::exists(outside / "precious"));

    // Userdata: a replaced file counts its growth only; a move inside counts none.
    const fs::path data = dir_ / "userdata";
    make(data / "doc", 3, 1);
    const StorageLimits limits{0, 0, 4 * kUnit, 0};
    // The stored 3 units are replaced by 4, so the total becomes 4; reaching the limit exactly
    // still fits.
    EXPECT_EQ(check_userdata_quota(data, data / "doc", 4 * kUnit, std::nullopt, limits), K::Fits);
    // A second file is added in full: 3 + 2 is 5, over 4.
    EXPECT_EQ(check_userdata_quota(data, data / "other", 2 * kUnit, std::nullopt, limits), K::UserdataQuotaExceeded);
    // The source's 3 units leave as the same 3 arrive, so the total stays at 3. Without naming the
    // source it would count as 6.
    EXPECT_EQ(check_userdata_quota(data, data / "moved", 3 * kUnit, data / "doc", limits), K::Fits);
}

TEST(StorageQuotaTest, DiskFullAndCodeTexts) {
    EXPECT_TRUE(is_disk_full_error(std::error_code(ENOSPC, std::system_category())));
    // A used-up user quota is treated like a full disk, while an ordinary input/output error is
    // not.
    EXPECT_TRUE(is_disk_full_error(std::error_code(EDQUOT, std::system_category())));
    EXPECT_FALSE(is_disk_full_error(std::error_code(EIO, std::system_category())));
    EXPECT_EQ(code_text(K::UsercacheQuotaExceeded), "USERCACHE_QUOTA_EXCEEDED");
}

}  // namespace
}  // namespace orvane::transfer
