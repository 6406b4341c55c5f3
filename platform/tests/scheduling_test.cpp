/*
 * Checks against the running kernel that a request for short time slices takes effect on the
 * calling thread, passes to threads and processes started afterwards, and leaves the nice value
 * and a batch policy as they were. Each scenario runs on a throwaway thread. Where the kernel
 * declines the request, the checks that depend on it are skipped, not failed.
 */
#include "ostrel/pal/scheduling.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ostrel::pal::request_short_time_slices;
using ostrel::pal::time_slice;

// Runs `body` on a thread of its own: what it asks of the kernel stays with
// that thread, not the test binary's.
void on_own_thread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(ShortTimeSlices, TheThreadAndWhatItStartsAfterwardsRunInThem) {
    on_own_thread([] {
        ASSERT_NE(time_slice(), ostrel::pal::kShortTimeSlice) << "the default slice is the short one already";
        if (!request_short_time_slices()) GTEST_SKIP() << "this kernel takes no time slice requests";
        EXPECT_EQ(time_slice(), ostrel::pal::kShortTimeSlice);

        std::chrono::microseconds in_thread{};
        std::thread([&] { in_thread = time_slice(); }).join();
        EXPECT_EQ(in_thread, ostrel::pal::kShortTimeSlice);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit status and leaves by _exit, so the exit handlers and
        // buffered output copied from the parent do not run a second time.
        if (child == 0) ::_exit(time_slice() == ostrel::pal::kShortTimeSlice ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not inherit the slice";
    });
}

TEST(ShortTimeSlices, KeepTheNiceValueAndLeaveOtherPoliciesAlone) {
    on_own_thread([] {
        // Linux keeps the nice value per thread, so passing the thread id changes this thread
        // alone.
        ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5), 0);
        if (!request_short_time_slices()) GTEST_SKIP() << "this kernel takes no time slice requests";
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 5);
    });
    on_own_thread([] {
        const sched_param param{};
        // SCHED_BATCH accepts only a static priority of 0, which the zeroed param supplies.
        ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &param), 0);
        EXPECT_FALSE(request_short_time_slices());
        EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);
    });
}

}  // namespace
