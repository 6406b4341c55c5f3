/*
 * Checks the Thread handle against real threads: start hands back a handle or an error, and a
 * joinable handle must be joined, detached or moved from before it is destroyed. Promises carry
 * what a body saw back to the test, which does the asserting. The slice test also reads the
 * kernel's scheduling attributes directly, to compare them with what ask_time_slice reports.
 */
#include "orvane/base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <stdexcept>

namespace orvane::base {
namespace {

// Linux keeps at most 15 characters of a thread name plus the terminating zero, so 32 bytes hold
// any name.
std::string own_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Thread, TheBodyRunsUnderItsCutNameBeforeTheOwnerJoins) {
    std::promise<std::string> seen;
    auto seen_name = seen.get_future();
    // The 25 characters given here are cut to the first 15, which end at the second dash.
    auto thread = Thread::start({"orvane-surface-0123456789", 256 * 1024}, [&] { seen.set_value(own_name()); });
    ASSERT_TRUE(thread) << thread.error().message;
    EXPECT_EQ(thread->name(), "orvane-surface-");
    EXPECT_EQ(seen_name.get(), "orvane-surface-");
    EXPECT_TRUE(thread->joinable());
    EXPECT_TRUE(thread->join());
    EXPECT_FALSE(thread->joinable());
}

TEST(Thread, MisuseIsRefusedWithItsKind) {
    enum class Step { JoinTwice, DetachTwice, JoinAfterDetach, JoinMovedFrom, JoinNeverStarted };
    const struct {
        Step step;
        ThreadErrorKind kind;
    } cases[] = {
        {Step::JoinTwice, ThreadErrorKind::NotJoinable},       {Step::DetachTwice, ThreadErrorKind::NotJoinable},
        {Step::JoinAfterDetach, ThreadErrorKind::NotJoinable}, {Step::JoinMovedFrom, ThreadErrorKind::NotJoinable},
        {Step::JoinNeverStarted, ThreadErrorKind::NotJoinable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // A default std::expected<void, ...> holds success, so a step that stored no answer would
        // fail the ASSERT_FALSE below.
        std::expected<void, ThreadError> second;
        if (c.step == Step::JoinNeverStarted) {
            Thread idle;
            second = idle.join();
        } else {
            auto thread = Thread::start({"misuse"}, [] {});
            ASSERT_TRUE(thread) << thread.error().message;
            switch (c.step) {
                case Step::JoinTwice: ASSERT_TRUE(thread->join()); second = thread->join(); break;
                case Step::DetachTwice: ASSERT_TRUE(thread->detach()); second = thread->detach(); break;
                case Step::JoinAfterDetach: ASSERT_TRUE(thread->detach()); second = thread->join(); break;
                case Step::JoinMovedFrom: {
                    // The move takes the thread along, so owner must join it before this block
                    // ends: destroying a joinable handle ends the process.
                    Thread owner = std::move(*thread);
                    second = thread->join();
                    EXPECT_TRUE(owner.join());
                    break;
                }
                case Step::JoinNeverStarted: break;
            }
        }
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, c.kind);
    }
}

TEST(Thread, AThreadCannotJoinItself) {
    Thread thread;
    std::promise<void> stored;
    // Holds the body back until the handle has been moved into thread. Without it the body could
    // join a still empty handle and get NotJoinable instead of JoinFromItself.
    auto ready = stored.get_future().share();
    std::promise<std::expected<void, ThreadError>> answer;
    auto self_join = answer.get_future();
    auto started = Thread::start({"self-join"}, [&, ready] {
        ready.wait();
        answer.set_value(thread.join());
    });
    ASSERT_TRUE(started) << started.error().message;
    thread = std::move(*started);
    stored.set_value();
    const auto result = self_join.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ThreadErrorKind::JoinFromItself);
    // The refused self-join left the handle joinable, so its owner can still join.
    EXPECT_TRUE(thread.join());
}

TEST(Thread, ARefusedStackSizeStartsNothing) {
    std::atomic<bool> ran{false};
    auto thread = Thread::start({"tiny", 1}, [&] { ran = true; });
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error().kind, ThreadErrorKind::StackSizeRefused);
    EXPECT_NE(thread.error().message.find("'tiny'"), std::string::npos) << thread.error().message;
    EXPECT_FALSE(ran);
}

TEST(Thread, AThrowingBodyIsReportedAndTheThreadStillJoins) {
    // Capture begins before the thread starts and is read only after the join, so the whole report
    // has been written by then.
    testing::internal::CaptureStderr();
    auto thread = Thread::start({"thrower"}, [] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thread) << thread.error().message;
    EXPECT_TRUE(thread->join());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread 'thrower' panicked: boom\n");
}

struct Scheduling {
    int nice = 0;
    std::uint64_t slice_ns = 0;
};

Scheduling own_scheduling() {
    // Field order and widths follow the kernel's struct sched_attr, 56 bytes in all, because the
    // kernel fills the buffer by offset. The 0 passed as the pid means the calling thread.
    struct {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
        std::uint32_t util_min, util_max;
    } attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return {};
    // For a thread of normal policy, a kernel with custom slices reports the slice in the runtime
    // field.
    return {attr.nice, attr.runtime};
}

TEST(Thread, AskedSliceIsTheCallersOwnAndKeepsItsNiceness) {
    const auto owner_before = own_scheduling();
    std::promise<std::pair<bool, Scheduling>> seen;
    auto result = seen.get_future();
    auto thread = Thread::start({"slice"}, [&] {
        // A niceness of its own, which the request must keep.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
        const bool taken = ask_time_slice(kShortBurstSlice);
        seen.set_value({taken, own_scheduling()});
    });
    ASSERT_TRUE(thread) << thread.error().message;
    const auto [taken, inside] = result.get();
    ASSERT_TRUE(thread->join());
    EXPECT_EQ(inside.nice, 5);
    // A kernel without slices of its own leaves the default, which is not ours.
    if (taken) EXPECT_EQ(inside.slice_ns, 300'000u);
    else EXPECT_NE(inside.slice_ns, 300'000u);
    const auto owner_after = own_scheduling();
    // The request was made on the other thread, so the one that started it must see no change.
    EXPECT_EQ(owner_after.nice, owner_before.nice);
    EXPECT_EQ(owner_after.slice_ns, owner_before.slice_ns);
}

TEST(ThreadDeathTest, DestroyingAJoinableThreadEndsTheProcessWithItsName) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, so the
    // child does not inherit a copy of a process in which threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Locals are destroyed in reverse order, so the handle goes first, while the promise is still
    // unset and the body still waits.
    EXPECT_DEATH(
        {
            std::promise<void> never;
            auto wait = never.get_future();
            auto thread = Thread::start({"forgotten"}, [wait = std::move(wait)]() mutable { wait.wait(); });
        },
        "thread 'forgotten' destroyed while still joinable");
}

}  // namespace
}  // namespace orvane::base
