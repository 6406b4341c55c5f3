#include "ostrel/pal/file_replace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ostrel/testing/temp_dir.h"

namespace fs = std::filesystem;
using ostrel::pal::fsync_directory;
using ostrel::pal::move_file_no_replace;
using ostrel::pal::replace_file;
using ostrel::testing::TempDir;

namespace {

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ReplaceFile, ReplacesAnExistingTargetAndConsumesTheReplacement) {
    TempDir dir;
    put(dir / "a.json", "old");
    put(dir / "a.json.tmp", "new");
    ASSERT_TRUE(replace_file(dir / "a.json", dir / "a.json.tmp"));
    EXPECT_EQ(get(dir / "a.json"), "new");
    EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST(ReplaceFile, CreatesAMissingTarget) {
    TempDir dir;
    put(dir / "a.json.tmp", "new");
    ASSERT_TRUE(replace_file(dir / "a.json", dir / "a.json.tmp"));
    EXPECT_EQ(get(dir / "a.json"), "new");
}

TEST(ReplaceFile, FailureBeforeTheRenameLeavesBothFiles) {
    TempDir dir;
    put(dir / "a.json", "old");

    // Missing replacement.
    auto r = replace_file(dir / "a.json", dir / "missing.tmp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(get(dir / "a.json"), "old");

    // Target that cannot be replaced by a file: a folder.
    fs::create_directory(dir / "folder");
    put(dir / "folder" / "inner", "kept");
    put(dir / "b.tmp", "new");
    r = replace_file(dir / "folder", dir / "b.tmp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::is_a_directory);
    EXPECT_EQ(get(dir / "b.tmp"), "new");
    EXPECT_EQ(get(dir / "folder" / "inner"), "kept");
}

TEST(ReplaceFile, MovesAReplacementInAnotherFolder) {
    TempDir dir;
    fs::create_directory(dir / "staging");
    put(dir / "staging" / "x", "new");
    ASSERT_TRUE(replace_file(dir / "x", dir / "staging" / "x"));
    EXPECT_EQ(get(dir / "x"), "new");
}

TEST(ReplaceFile, MovesASymbolicLinkAsALink) {
    TempDir dir;
    put(dir / "real", "content");
    fs::create_symlink("real", dir / "link.tmp");
    ASSERT_TRUE(replace_file(dir / "link", dir / "link.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(get(dir / "link"), "content");
}

TEST(ReplaceFile, WorksWithNamesWithoutAFolder) {
    TempDir dir;
    auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    put("a.tmp", "new");
    auto r = replace_file("a", "a.tmp");
    fs::current_path(old_cwd);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(get(dir / "a"), "new");
}

TEST(MoveFileNoReplace, MovesToAFreeName) {
    TempDir dir;
    put(dir / "from", "data");
    ASSERT_TRUE(move_file_no_replace(dir / "from", dir / "to"));
    EXPECT_EQ(get(dir / "to"), "data");
    EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST(MoveFileNoReplace, RefusesAnExistingTargetAndChangesNothing) {
    TempDir dir;
    put(dir / "from", "new");
    put(dir / "to", "old");
    auto r = move_file_no_replace(dir / "from", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_exists);
    EXPECT_EQ(get(dir / "from"), "new");
    EXPECT_EQ(get(dir / "to"), "old");

    // An existing folder or dangling link counts as taken too.
    fs::create_symlink("nowhere", dir / "dangling");
    r = move_file_no_replace(dir / "from", dir / "dangling");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_exists);
}

TEST(MoveFileNoReplace, MovesAFolder) {
    TempDir dir;
    fs::create_directory(dir / "d");
    put(dir / "d" / "f", "x");
    ASSERT_TRUE(move_file_no_replace(dir / "d", dir / "e"));
    EXPECT_EQ(get(dir / "e" / "f"), "x");
}

TEST(FsyncDirectory, FlushesFoldersAndReportsOtherPaths) {
    TempDir dir;
    EXPECT_TRUE(fsync_directory(dir.path()));
    auto r = fsync_directory(dir / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    put(dir / "file", "x");
    r = fsync_directory(dir / "file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

}  // namespace
