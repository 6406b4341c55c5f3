#pragma once
// Durability tables: a save run once per durable step (write, fsync, rename)
// with that step failing, through the platform layer's failure seam.
#include <gtest/gtest.h>

#include <cerrno>

#include "ostrel/pal/durable_io.h"

namespace ostrel::testing {

// Runs `save` once to count its durable calls, then once for every call k with
// call k failing (EIO). `restore()` puts the old file back before each run;
// `check(k, saved)` reopens the file afterwards (`saved`: whether the save
// reported success). `save` returns something testable as bool.
template <class Restore, class Save, class Check>
void fail_each_durable_step(Restore&& restore, Save&& save, Check&& check) {
    namespace seam = ostrel::pal::fault_seam;
    restore();
    seam::count_only();
    const bool counted = static_cast<bool>(save());
    const int steps = seam::calls();
    seam::disarm();
    ASSERT_TRUE(counted) << "the save fails without a fault";
    ASSERT_GE(steps, 3) << "a durable save writes, flushes and renames";
    for (int k = 1; k <= steps; ++k) {
        restore();
        seam::fail_nth_of_any(k, EIO);
        const bool saved = static_cast<bool>(save());
        const bool fired = seam::fired();
        seam::disarm();
        EXPECT_TRUE(fired) << "step " << k << " of " << steps;
        check(k, saved);
    }
}

}  // namespace ostrel::testing
