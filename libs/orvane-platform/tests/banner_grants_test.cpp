/*
 * Checks that a recorded banner action can be taken once, by the same app and session, and only
 * before ten seconds have passed. The fixture's tests move `now` by hand, so none of them has to
 * sleep. The last test does the same through the free functions, which work on one table shared by
 * the process.
 */
#include "orvane/platform/banner_grants.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

struct GrantsTest : ::testing::Test {
    std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
    BannerActionGrants grants{[this] { return now; }};
};

TEST_F(GrantsTest, AGrantLetsItsSessionComeForwardOnceWithinTenSeconds) {
    grants.record("demo", 7);
    now += 3s;
    EXPECT_FALSE(grants.take("demo", 8));  // another session of the same app
    EXPECT_FALSE(grants.take("other", 7));
    EXPECT_TRUE(grants.take("demo", 7));
    EXPECT_FALSE(grants.take("demo", 7));  // used up

    grants.record("demo", 7);
    now += 9999ms;  // 9 whole seconds: still fresh
    EXPECT_TRUE(grants.take("demo", 7));
    grants.record("demo", 7);
    now += 10s;
    EXPECT_FALSE(grants.take("demo", 7));  // stale, and removed
    EXPECT_FALSE(grants.take("demo", 7));
}

TEST_F(GrantsTest, ALaterActionRefreshesTheOneEntry) {
    grants.record("demo", 1);
    now += 6s;
    grants.record("demo", 1);
    now += 6s;  // 12 s after the first, 6 after the second
    EXPECT_TRUE(grants.take("demo", 1));
    EXPECT_FALSE(grants.take("demo", 1));
}

TEST(ProcessGrants, TheProcessTableRunsOnTheClockItIsGiven) {
    std::chrono::steady_clock::time_point now{std::chrono::hours(9)};
    banner_action_grants().set_clock([&] { return now; });
    record_banner_action_grant("demo", 3);
    now += 10s;
    EXPECT_FALSE(take_banner_action_grant("demo", 3)) << "stale at 10 s";
    // That table outlives this test while the lambda refers to the local `now`, so the real clock
    // must go back in before the test returns.
    banner_action_grants().set_clock(&std::chrono::steady_clock::now);
}

}  // namespace
}  // namespace orvane::platform
