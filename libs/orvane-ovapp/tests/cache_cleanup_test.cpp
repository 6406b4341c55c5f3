// The start-up's cache clean-up: every app's cache root under
// <data>/orvane/usercache is pruned to the limit; nothing else is touched.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "manager/manager_internal.h"

using namespace orvane::ovapp;
namespace fs = std::filesystem;

namespace {

class CacheCleanup : public orvane::ovapp::test::HostFixture {
protected:
    fs::path usercache() const { return root() / "data" / "orvane" / "usercache"; }

    // A file of `size` bytes last written `age` ago.
    void aged_file(const fs::path& path, std::size_t size, std::chrono::hours age) {
        write_file(path, std::string(size, 'x'));
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    static std::uintmax_t tree_size(const fs::path& dir) {
        std::uintmax_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) total += entry.file_size();
        }
        return total;
    }
};

TEST_F(CacheCleanup, PrunesEachCacheRootFromTheOldestFileAndLeavesTheRestAlone) {
    constexpr std::uint64_t kLimit = 1000;
    // At 80 % of the limit: pruned, oldest first, to at most half of it.
    aged_file(usercache() / "full" / "old", 300, std::chrono::hours(3));
    aged_file(usercache() / "full" / "deep" / "older", 200, std::chrono::hours(4));
    aged_file(usercache() / "full" / "new", 300, std::chrono::hours(1));
    // At 79 %: untouched.
    aged_file(usercache() / "nearly" / "a", 790, std::chrono::hours(5));
    // A file directly in usercache, and a link to a full directory elsewhere.
    aged_file(usercache() / "loose", 5000, std::chrono::hours(6));
    aged_file(root() / "elsewhere" / "big", 5000, std::chrono::hours(6));
    fs::create_directory_symlink(root() / "elsewhere", usercache() / "linked");

    run_cache_cleanup(*platform_, kLimit);

    EXPECT_FALSE(fs::exists(usercache() / "full" / "deep" / "older"));
    EXPECT_FALSE(fs::exists(usercache() / "full" / "old"));
    EXPECT_TRUE(fs::exists(usercache() / "full" / "new"));
    EXPECT_LE(tree_size(usercache() / "full"), kLimit / 2);
    EXPECT_EQ(tree_size(usercache() / "nearly"), 790u);
    EXPECT_TRUE(fs::exists(usercache() / "loose"));
    EXPECT_TRUE(fs::exists(root() / "elsewhere" / "big"));
}

TEST_F(CacheCleanup, AMissingCacheFolderIsNoError) {
    fs::remove_all(usercache());
    run_cache_cleanup(*platform_, 1000);
    EXPECT_FALSE(fs::exists(usercache()));
}

}  // namespace
