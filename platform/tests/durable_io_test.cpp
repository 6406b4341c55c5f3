/*
 * Drives replace_file through a fault seam that can make a chosen system call fail, to pin down
 * the order of its durable steps and the state each failure leaves behind. The seam is global
 * state: it is armed before a call, read after it, then disarmed.
 */
#include "ostrel/pal/durable_io.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ostrel/pal/file_replace.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace seam = ostrel::pal::fault_seam;
using ostrel::pal::DurableCall;
using ostrel::testing::read_file;
using ostrel::testing::write_file;

// replace_file: flush the replacement, rename, flush the folder.
TEST(DurableIo, SeamFailsTheNthCallOfAKindAndNothingElse) {
    struct Case {
        const char* name;
        DurableCall kind;
        int nth;
        const char* target_after;  // the rename happened or not
    };
    // A failed folder flush still leaves "new" in place, because the rename has already happened
    // by then; the caller gets an error all the same.
    const Case cases[] = {
        {"file flush", DurableCall::Fsync, 1, "old"},
        {"rename", DurableCall::Rename, 1, "old"},
        {"folder flush", DurableCall::Fsync, 2, "new"},
    };
    for (const auto& c : cases) {
        ostrel::testing::TempDir dir;
        write_file(dir / "f", "old");
        write_file(dir / "f.tmp", "new");
        seam::fail_nth(c.kind, c.nth, ENOSPC);
        auto r = ostrel::pal::replace_file(dir / "f", dir / "f.tmp");
        EXPECT_TRUE(seam::fired()) << c.name;
        // Calls of the armed kind alone are counted: the second Fsync gives 2 although a rename
        // ran in between.
        EXPECT_EQ(seam::calls(), c.nth) << c.name;
        // Disarmed ahead of the ASSERT, which may leave the test and would otherwise hand an armed
        // seam to the next one.
        seam::disarm();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), std::errc::no_space_on_device) << c.name;
        EXPECT_EQ(read_file(dir / "f"), c.target_after) << c.name;
    }

    // Counting only, and disarmed: every call runs.
    ostrel::testing::TempDir dir;
    write_file(dir / "f.tmp", "new");
    seam::count_only();
    ASSERT_TRUE(ostrel::pal::replace_file(dir / "f", dir / "f.tmp"));
    // Counting covers all kinds here: file flush, rename, folder flush.
    EXPECT_EQ(seam::calls(), 3);
    EXPECT_FALSE(seam::fired());
    seam::disarm();
    write_file(dir / "f.tmp", "newer");
    ASSERT_TRUE(ostrel::pal::replace_file(dir / "f", dir / "f.tmp"));
    EXPECT_EQ(read_file(dir / "f"), "newer");
}

}  // namespace
