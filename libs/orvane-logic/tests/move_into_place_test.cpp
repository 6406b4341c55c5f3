// Moving files into place: renames, the copy fallback across devices, full
// disks, and destinations that exist or appear meanwhile.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fs/move_into_place.h"
#include "scratch_files.h"

namespace orvane::logic::fs::move_tests {
namespace {

namespace stdfs = std::filesystem;

using scratch::read_file;
using scratch::write_file;

// Drives move_file and replace_file against real files in a fresh folder, with "staged.bin" as the
// source in the fixture's tests. Failures that are hard to provoke, such as a second device or a
// full disk, come from MoveSteps, a set of replaceable rename and copy functions: a test swaps in
// a lambda that fails or interferes and hands the rest to system_move_steps(). After a move the
// tests look at the returned error, at the bytes on both sides and at leftovers(), since a failed
// move has to leave the source and an existing destination as they were.
class MoveIntoPlace : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::fresh_test_dir("ostrel-move");
        src_ = dir_ / "staged.bin";
        write_file(src_, "new bytes");
    }
    void TearDown() override { stdfs::remove_all(dir_); }

    // Names of temporary siblings left anywhere under the folder.
    int leftovers() const {
        int count = 0;
        // The walk is recursive because temporaries are made beside the destination, which may lie
        // in a subfolder such as "out".
        for (const auto& entry : stdfs::recursive_directory_iterator(dir_))
            if (entry.path().filename().string().find(".orvane-tmp-") != std::string::npos) ++count;
        return count;
    }

    stdfs::path dir_;
    stdfs::path src_;
};

TEST_F(MoveIntoPlace, RenamesIntoAMissingFolderChainAndOntoItself) {
    const auto dest = dir_ / "a" / "b" / "out.bin";
    ASSERT_TRUE(move_file(src_, dest, false));
    EXPECT_EQ(read_file(dest), "new bytes");
    EXPECT_FALSE(stdfs::exists(src_));
    // Succeeds with overwrite off although the destination exists, so a move onto itself must not
    // end in the "already exists" refusal.
    ASSERT_TRUE(move_file(dest, dest, false));
    EXPECT_EQ(read_file(dest), "new bytes");
}

TEST_F(MoveIntoPlace, RefusesDirectoriesAndExistingFilesWithoutOverwrite) {
    stdfs::create_directories(dir_ / "folder");
    write_file(dir_ / "taken.bin", "old bytes");
    // A directory is refused with either flag: overwrite replaces files, not folders. The source
    // survives the first round, so the second starts from the same state.
    for (const bool overwrite : {false, true}) {
        const auto result = move_file(src_, dir_ / "folder", overwrite);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "destination is a directory");
    }
    const auto taken = move_file(src_, dir_ / "taken.bin", false);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text, "destination already exists");
    // Callers can tell this refusal by its code as well as by its text.
    EXPECT_EQ(taken.error().code, std::errc::file_exists);
    EXPECT_EQ(read_file(dir_ / "taken.bin"), "old bytes");
    EXPECT_EQ(read_file(src_), "new bytes");
}

TEST_F(MoveIntoPlace, OverwriteIsOneRenameAndAFailedOneLeavesTheOldFile) {
    write_file(dir_ / "taken.bin", "old bytes");
    ASSERT_TRUE(move_file(src_, dir_ / "taken.bin", true));
    EXPECT_EQ(read_file(dir_ / "taken.bin"), "new bytes");
    EXPECT_FALSE(stdfs::exists(src_));

    // The replacing rename is the only step that touches the destination:
    // when it fails the old file is there as it was, and nothing else moved.
    write_file(src_, "newer bytes");
    int renames = 0;
    // The other two steps stay real, so falling back to a copy after the I/O error would succeed
    // and show up as changed bytes below.
    const auto failed = replace_file(src_, dir_ / "taken.bin", true, MoveSteps{
        .rename = [&](const stdfs::path&, const stdfs::path&) {
            ++renames;
            return std::make_error_code(std::errc::io_error);
        },
        .rename_no_replace = system_move_steps().rename_no_replace,
        .copy = system_move_steps().copy,
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, std::errc::io_error);
    // One call means no retry, and no earlier rename that sets the old file aside.
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(read_file(dir_ / "taken.bin"), "new bytes");
    EXPECT_EQ(read_file(src_), "newer bytes");
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(MoveIntoPlace, CopiesAcrossDevicesAndLeavesNoTemporaryFile) {
    MoveSteps steps = system_move_steps();
    // The error depends on the source name. The first rename, from "staged.bin", fails as if
    // across devices; the later one, from the temporary copy to the destination, has another name
    // and really runs.
    steps.rename_no_replace = [](const stdfs::path& from, const stdfs::path& to) {
        if (from.filename() == "staged.bin") return std::make_error_code(std::errc::cross_device_link);
        return system_move_steps().rename_no_replace(from, to);
    };
    ASSERT_TRUE(move_file(src_, dir_ / "out" / "file.bin", false, steps));
    EXPECT_EQ(read_file(dir_ / "out" / "file.bin"), "new bytes");
    EXPECT_FALSE(stdfs::exists(src_));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(MoveIntoPlace, AFullDiskDuringTheCopyReportsTheRenameFailureOrTheDiskFull) {
    MoveSteps steps = system_move_steps();
    // Both ways are blocked here: the rename reports another device, which leads to the copy, and
    // the copy then fails with its own code. That code must reach the caller, not the rename's.
    steps.rename_no_replace = [](const stdfs::path&, const stdfs::path&) {
        return std::make_error_code(std::errc::cross_device_link);
    };
    steps.copy = [](const stdfs::path& from, const stdfs::path& to) {
        (void)system_move_steps().copy(from, to);  // a partial copy is left for the move to delete
        return std::error_code(28, std::system_category());
    };
    const auto full = move_file(src_, dir_ / "out.bin", false, steps);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code.value(), 28);
    EXPECT_FALSE(stdfs::exists(dir_ / "out.bin"));
    EXPECT_EQ(read_file(src_), "new bytes");
    EXPECT_EQ(leftovers(), 0);

    // A copy that fails across devices too reports the rename's failure.
    steps.copy = [](const stdfs::path&, const stdfs::path&) {
        return std::make_error_code(std::errc::cross_device_link);
    };
    // The two steps return different codes so that the assertion can tell them apart:
    // permission_denied from the rename wins over cross_device_link from the copy.
    steps.rename_no_replace = [](const stdfs::path&, const stdfs::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    const auto denied = move_file(src_, dir_ / "out.bin", false, steps);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, std::errc::permission_denied);
}

TEST_F(MoveIntoPlace, NeverReplacesAFileCreatedBetweenCheckAndRename) {
    const auto dest = dir_ / "out.bin";
    // Another writer creates the destination right before each no-replace rename.
    MoveSteps steps = system_move_steps();
    // The destination is still missing when the move starts, so an early existence check passes
    // and the refusal has to come from the rename itself. A plain rename would silently replace
    // "their bytes".
    steps.rename_no_replace = [](const stdfs::path& from, const stdfs::path& to) {
        if (!stdfs::exists(to)) write_file(to, "their bytes");
        return system_move_steps().rename_no_replace(from, to);
    };
    auto raced = move_file(src_, dest, false, steps);
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().text, "destination already exists");
    EXPECT_EQ(read_file(dest), "their bytes");
    EXPECT_EQ(read_file(src_), "new bytes");

    // The same through the copy path of a cross-device move.
    stdfs::remove(dest);
    // The destination was removed again, as otherwise the move could be refused before it copies.
    // The call from "staged.bin" fails without writing anything; the rival file appears when the
    // finished temporary copy is about to be renamed.
    steps.rename_no_replace = [](const stdfs::path& from, const stdfs::path& to) {
        if (from.filename() == "staged.bin") return std::make_error_code(std::errc::cross_device_link);
        if (!stdfs::exists(to)) write_file(to, "their bytes");
        return system_move_steps().rename_no_replace(from, to);
    };
    raced = move_file(src_, dest, false, steps);
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().text, "destination already exists");
    EXPECT_EQ(read_file(dest), "their bytes");
    EXPECT_EQ(read_file(src_), "new bytes");
    // Losing the race also has to delete the finished temporary copy.
    EXPECT_EQ(leftovers(), 0);
}

// Two calls in a row must not give the same name, or two moves to one destination would write into
// one temporary file. Staying in the destination's folder keeps the final rename on one file
// system; a bare name such as "plain" gets "." as its folder.
TEST(TempSibling, NamesDifferInTheSameInstantAndStayBesideTheDestination) {
    const auto a = temp_sibling_path("/x/y/report.pdf");
    const auto b = temp_sibling_path("/x/y/report.pdf");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), stdfs::path("/x/y"));
    EXPECT_TRUE(a.filename().string().starts_with(".report.pdf.orvane-tmp-"));
    EXPECT_EQ(temp_sibling_path("plain").parent_path(), stdfs::path("."));
}

}  // namespace
}  // namespace orvane::logic::fs::move_tests
