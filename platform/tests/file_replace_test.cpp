/*
 * Pins down the file system behaviour of replace_file, move_file_no_replace and fsync_directory on
 * real files in a temporary folder. The first overwrites its target, the second refuses a name
 * already taken, and the third flushes a folder. Failures are checked twice over: by the error
 * code returned, and by the content of the files involved, which must be as before.
 */
#include "ostrel/pal/file_replace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/files.h"

namespace fs = std::filesystem;
using ostrel::pal::fsync_directory;
using ostrel::pal::move_file_no_replace;
using ostrel::pal::replace_file;
using ostrel::testing::TempDir;

namespace {

TEST(ReplaceFile, ReplacesAnExistingTargetAndConsumesTheReplacement) {
    TempDir dir;
    ostrel::testing::write_file(dir / "a.json", "old");
    ostrel::testing::write_file(dir / "a.json.tmp", "new");
    ASSERT_TRUE(replace_file(dir / "a.json", dir / "a.json.tmp"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "a.json"), "new");
    // The replacement is moved rather than copied, so its old name is gone.
    EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST(ReplaceFile, CreatesAMissingTarget) {
    TempDir dir;
    ostrel::testing::write_file(dir / "a.json.tmp", "new");
    ASSERT_TRUE(replace_file(dir / "a.json", dir / "a.json.tmp"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "a.json"), "new");
}

TEST(ReplaceFile, FailureBeforeTheRenameLeavesBothFiles) {
    TempDir dir;
    ostrel::testing::write_file(dir / "a.json", "old");

    // Missing replacement.
    auto r = replace_file(dir / "a.json", dir / "missing.tmp");
    ASSERT_FALSE(r);
    // The error is about the replacement; the target exists and must keep its content.
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(ostrel::testing::read_file(dir / "a.json"), "old");

    // Target that cannot be replaced by a file: a folder.
    fs::create_directory(dir / "folder");
    // The folder is given a file so that the test can tell whether its content survived the
    // refused replacement.
    ostrel::testing::write_file(dir / "folder" / "inner", "kept");
    ostrel::testing::write_file(dir / "b.tmp", "new");
    // The variable is reused, so this result overwrites the one from the missing replacement.
    r = replace_file(dir / "folder", dir / "b.tmp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::is_a_directory);
    EXPECT_EQ(ostrel::testing::read_file(dir / "b.tmp"), "new");
    EXPECT_EQ(ostrel::testing::read_file(dir / "folder" / "inner"), "kept");
}

// The two names need not share a folder. Both lie in one temporary folder here, so a move between
// file systems is not covered.
TEST(ReplaceFile, MovesAReplacementInAnotherFolder) {
    TempDir dir;
    fs::create_directory(dir / "staging");
    ostrel::testing::write_file(dir / "staging" / "x", "new");
    ASSERT_TRUE(replace_file(dir / "x", dir / "staging" / "x"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "x"), "new");
}

TEST(ReplaceFile, MovesASymbolicLinkAsALink) {
    TempDir dir;
    ostrel::testing::write_file(dir / "real", "content");
    // The link text "real" is relative and is resolved from the folder holding the link, so it
    // still leads to the file after the rename.
    fs::create_symlink("real", dir / "link.tmp");
    ASSERT_TRUE(replace_file(dir / "link", dir / "link.tmp"));
    // is_symlink looks at the link itself. The content check alone would also pass if the target
    // had been copied in place of the link.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "link"), "content");
}

TEST(ReplaceFile, WorksWithNamesWithoutAFolder) {
    TempDir dir;
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // since a failing one would leave the test inside a folder about to be removed.
    auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    ostrel::testing::write_file("a.tmp", "new");
    // Bare names have an empty parent path, so the folder to flush has to be taken as the current
    // one.
    auto r = replace_file("a", "a.tmp");
    fs::current_path(old_cwd);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ostrel::testing::read_file(dir / "a"), "new");
}

TEST(MoveFileNoReplace, MovesToAFreeName) {
    TempDir dir;
    ostrel::testing::write_file(dir / "from", "data");
    ASSERT_TRUE(move_file_no_replace(dir / "from", dir / "to"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "to"), "data");
    EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST(MoveFileNoReplace, RefusesAnExistingTargetAndChangesNothing) {
    TempDir dir;
    ostrel::testing::write_file(dir / "from", "new");
    ostrel::testing::write_file(dir / "to", "old");
    auto r = move_file_no_replace(dir / "from", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_exists);
    // Both sides are read: the source must not be consumed and the target must not be overwritten.
    EXPECT_EQ(ostrel::testing::read_file(dir / "from"), "new");
    EXPECT_EQ(ostrel::testing::read_file(dir / "to"), "old");

    // An existing folder or dangling link counts as taken too.
    fs::create_symlink("nowhere", dir / "dangling");
    r = move_file_no_replace(dir / "from", dir / "dangling");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_exists);
}

// Folders move whole, with their content, under the same call as files.
TEST(MoveFileNoReplace, MovesAFolder) {
    TempDir dir;
    fs::create_directory(dir / "d");
    ostrel::testing::write_file(dir / "d" / "f", "x");
    ASSERT_TRUE(move_file_no_replace(dir / "d", dir / "e"));
    EXPECT_EQ(ostrel::testing::read_file(dir / "e" / "f"), "x");
}

TEST(FsyncDirectory, FlushesFoldersAndReportsOtherPaths) {
    TempDir dir;
    EXPECT_TRUE(fsync_directory(dir.path()));
    auto r = fsync_directory(dir / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    ostrel::testing::write_file(dir / "file", "x");
    // A path that exists but is no folder gives its own error, distinct from a missing one.
    r = fsync_directory(dir / "file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

}  // namespace
