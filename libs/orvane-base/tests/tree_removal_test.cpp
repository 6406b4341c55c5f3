// Removing trees and evicting cache files without following links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "orvane/base/tree_removal.h"
#include "ostrel/testing/temp_dir.h"

namespace fs = std::filesystem;
using orvane::base::evict_to_size_limit;
using orvane::base::remove_tree_below;

namespace {

// The temporary stream is closed at the end of its statement, so the file has its full size on
// return; the eviction test counts on exact sizes.
void write(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(TreeRemoval, RemovesBelowTheRootAndNeverFollowsLinks) {
    ostrel::testing::TempDir dir;
    const auto root = dir.path() / "root";
    const auto outside = dir.path() / "outside";
    write(outside / "keep", 3);
    write(root / "victim" / "a" / "b", 3);
    // Both links lead out of the tree, one to a directory and one to a file. A remover that
    // followed either would delete outside/keep.
    fs::create_directory_symlink(outside, root / "victim" / "a" / "link");
    fs::create_symlink(outside / "keep", root / "victim" / "file-link");

    ASSERT_TRUE(remove_tree_below(root, root / "victim"));
    // symlink_status looks at the entry itself. Plain exists(path) follows links and would report
    // a dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "victim")));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    EXPECT_TRUE(fs::is_directory(root));

    // A link named as the target goes as a link.
    fs::create_directory_symlink(outside, root / "alias");
    ASSERT_TRUE(remove_tree_below(root, root / "alias"));
    EXPECT_TRUE(fs::exists(outside / "keep"));

    // Nothing outside or at the root itself; no walking through a link.
    EXPECT_EQ(remove_tree_below(root, outside).error(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(remove_tree_below(root, root).error(), std::make_error_code(std::errc::invalid_argument));
    // This path begins with the root's own path, so comparing prefixes alone would accept it
    // although it names a sibling of the root.
    EXPECT_EQ(remove_tree_below(root, root / ".." / "outside").error(),
              std::make_error_code(std::errc::invalid_argument));
    fs::create_directory_symlink(outside, root / "hop");
    EXPECT_EQ(remove_tree_below(root, root / "hop" / "keep").error(),
              std::make_error_code(std::errc::too_many_symbolic_link_levels));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    EXPECT_TRUE(remove_tree_below(root, root / "missing"));
}

// A tree deeper than the process may hold open files still goes: the remover
// keeps one handle at a time, not one per level.
TEST(TreeRemoval, RemovesATreeDeeperThanTheOpenFileLimit) {
    ostrel::testing::TempDir dir;
    const auto root = dir.path() / "root";
    fs::create_directories(root / "deep");
    int at = ::open((root / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    // Each level is made relative to its parent's handle, which is then closed, so building the
    // 1100 levels holds no more than two of these handles at a time.
    for (int level = 0; level < 1100 && at >= 0; ++level) {
        ASSERT_EQ(::mkdirat(at, "d", 0700), 0);
        const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    const int file = ::openat(at, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(at);

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The soft limit of 256 covers the whole process, so it is lowered just around this call and
    // restored before the assertion, which could leave the test early.
    const auto removed = remove_tree_below(root, root / "deep");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "deep")));
    EXPECT_TRUE(fs::is_directory(root));
}

TEST(TreeRemoval, EvictionDeletesOldestFilesDownToHalfTheLimit) {
    ostrel::testing::TempDir dir;
    const auto cache = dir.path() / "cache";
    const auto outside = dir.path() / "outside";
    write(outside / "big", 1000);
    const auto now = fs::file_time_type::clock::now();
    // Five files of 20 bytes make 100 in total. Explicit times, from 10 hours old for f0 to 6 for
    // f4, fix the eviction order, which files written in quick succession would leave uncertain.
    for (int i = 0; i < 5; ++i) {
        const auto file = cache / "sub" / ("f" + std::to_string(i));
        write(file, 20);
        fs::last_write_time(file, now - std::chrono::hours(10 - i));
    }
    // Were the 1000 bytes behind this link counted, the total would be 1100 and the first call
    // below, with its limit of 200, would already evict.
    fs::create_directory_symlink(outside, cache / "link");

    evict_to_size_limit(cache, 200);  // 100 bytes: below 80 % of the limit
    EXPECT_TRUE(fs::exists(cache / "sub" / "f0"));
    // A limit of 0 evicts nothing, although the 100 bytes exceed it.
    evict_to_size_limit(cache, 0);
    EXPECT_TRUE(fs::exists(cache / "sub" / "f0"));

    // f0 is the oldest but is passed over, while its 20 bytes still count. Deleting f1 leaves 80,
    // f2 leaves 60 and f3 leaves 40, which is within 55, so f4 stays.
    evict_to_size_limit(cache, 110, cache / "sub" / "f0");  // 100 >= 88: down to at most 55
    EXPECT_TRUE(fs::exists(cache / "sub" / "f0"));          // protected
    EXPECT_FALSE(fs::exists(cache / "sub" / "f1"));
    EXPECT_FALSE(fs::exists(cache / "sub" / "f2"));
    EXPECT_FALSE(fs::exists(cache / "sub" / "f3"));
    EXPECT_TRUE(fs::exists(cache / "sub" / "f4"));
    EXPECT_TRUE(fs::exists(outside / "big"));  // behind a link: neither counted nor deleted
}

}  // namespace
