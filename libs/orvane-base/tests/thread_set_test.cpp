/*
 * Runs real threads through a ThreadSet and checks what start, wait_for, stop and running report,
 * then which set background_threads() returns. Bodies and tests meet through promises, so a stop
 * comes at a known point of the body's run. The first stop closes the set to later starts, while a
 * further stop can still collect a thread that outlasted the earlier one.
 */
#include "orvane/base/thread_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

// Each case leaves one thread running when the stop comes, then stops twice.
TEST(ThreadSet, AThreadStillRunningAtStopIsWokenAndJoinedAndASecondStopIsHarmless) {
    enum class Body { WaitsForTheSet, WaitsForItsOwnWake, StopsItsOwnSet, EndsBeforeTheStop };
    const struct {
        Body body;
        const char* name;
    } cases[] = {{Body::WaitsForTheSet, "waits"},
                 {Body::WaitsForItsOwnWake, "own wake"},
                 {Body::StopsItsOwnSet, "stops itself"},
                 {Body::EndsBeforeTheStop, "ended"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadSet set;
        // The body and the wake hook hold these by reference, and they are destroyed before the
        // set is, so the stops below have to join the thread; the set's destructor would come too
        // late.
        std::promise<void> started;
        auto running = started.get_future();
        std::atomic<bool> woken{false};
        std::atomic<bool> own_stop{false};
        std::promise<void> own_wake;
        auto woken_by_own = own_wake.get_future();
        auto begun = set.start(
            {"set-member"},
            [&] {
                started.set_value();
                // wait_for gives false when the stop cuts it short, hence the negation; 24 hours
                // rule out a plain timeout as the reason for returning.
                if (c.body == Body::WaitsForTheSet) woken = !set.wait_for(24h);
                if (c.body == Body::WaitsForItsOwnWake) {
                    woken_by_own.wait();
                    woken = true;
                }
                if (c.body == Body::StopsItsOwnSet) own_stop = set.stop();
            },
            [&] {
                // The set calls this hook at a stop. A promise takes one value and throws on
                // another, so the second stop must not call the hook again.
                if (c.body == Body::WaitsForItsOwnWake) own_wake.set_value();
            });
        ASSERT_TRUE(begun) << begun.error().message;
        running.wait();
        if (c.body == Body::EndsBeforeTheStop) {
            while (set.running() != 0) (void)set.wait_for(1ms);
        }
        EXPECT_TRUE(set.stop());
        EXPECT_EQ(set.running(), 0u);
        EXPECT_TRUE(set.stop());
        EXPECT_EQ(woken.load(), c.body == Body::WaitsForTheSet || c.body == Body::WaitsForItsOwnWake);
        EXPECT_EQ(own_stop.load(), c.body == Body::StopsItsOwnSet);
    }
}

TEST(ThreadSet, OnePastTheGraceIsLetGoAndAStoppedSetRefusesStarts) {
    ThreadSet set;
    std::promise<void> release;
    auto held = release.get_future();
    auto begun = set.start({"held"}, [&held] { held.wait(); });
    ASSERT_TRUE(begun) << begun.error().message;
    EXPECT_FALSE(set.stop(1ms));  // the body waits for no stop
    EXPECT_EQ(set.running(), 1u);

    std::atomic<bool> ran{false};
    auto refused = set.start({"late"}, [&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ThreadErrorKind::NotJoinable);

    release.set_value();
    EXPECT_TRUE(set.stop());  // waits for the let-go thread's end
    EXPECT_EQ(set.running(), 0u);
    EXPECT_FALSE(ran);
}

// The bodies are empty, so threads may end between two starts. The checks see that no start is
// refused along the way and that none is left running after the stop.
TEST(ThreadSet, EndedThreadsAreJoinedAsNewOnesStart) {
    ThreadSet set;
    for (int i = 0; i < 50; ++i) {
        auto begun = set.start({"short"}, [] {});
        ASSERT_TRUE(begun) << begun.error().message;
    }
    EXPECT_TRUE(set.stop());
    EXPECT_EQ(set.running(), 0u);
}

// The libraries reach the latest set registered while it lives, then the one
// below; after the last one's end (as with none built) nothing starts, so no
// thread of theirs outlives the host.
TEST(BackgroundThreads, TheLatestSetServesThenTheOneBelowAndWithNoneEveryStartIsRefused) {
    {
        BackgroundThreads background;
        {
            BackgroundThreads nested;
            ASSERT_EQ(&background_threads(), &nested.threads());
        }
        ASSERT_EQ(&background_threads(), &background.threads());
        std::promise<void> ran;
        auto begun = background_threads().start({"library"}, [&ran] { ran.set_value(); });
        ASSERT_TRUE(begun) << begun.error().message;
        ran.get_future().wait();
    }
    // With no set registered the call still returns one that is already stopping, so a wait on it
    // ends without its hour and a start gets an error.
    EXPECT_TRUE(background_threads().stopping());
    EXPECT_FALSE(background_threads().wait_for(std::chrono::hours(1)));  // at once
    auto refused = background_threads().start({"late"}, [] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ThreadErrorKind::NotJoinable);
}

}  // namespace
}  // namespace orvane::base
