// The runtime's threads at their stop: a second stop (the host's, then its
// owner's end) settles at once unless a thread is still in a handler.
#include "common/threaded_context.h"

#include <chrono>
#include <future>

#include <asio/post.hpp>
#include <gtest/gtest.h>

namespace orvane::ovapp::detail {
namespace {

using namespace std::chrono_literals;

// Long enough not to run out on a loaded machine; a stop that waits for
// nothing sits it out before it answers false.
constexpr auto kGrace = std::chrono::milliseconds(20s);

TEST(ThreadedContext, ASecondStopAfterAllEndedReturnsAtOnce) {
    ThreadedContext context(2, "test-ctx");
    std::promise<void> ran;
    asio::post(context.context(), [&ran] { ran.set_value(); });
    ran.get_future().wait();
    ASSERT_TRUE(context.stop_within(kGrace));
    EXPECT_TRUE(context.stop_within(kGrace));
}

TEST(ThreadedContext, AStopLeavesAHandlerStillRunningAndALaterStopWaitsForIt) {
    ThreadedContext context(2, "test-ctx");
    std::promise<void> entered;
    std::promise<void> release;
    asio::post(context.context(), [&entered, held = release.get_future().share()] {
        entered.set_value();
        held.wait();
    });
    entered.get_future().wait();
    EXPECT_FALSE(context.stop_within(10ms));

    release.set_value();
    EXPECT_TRUE(context.stop_within(kGrace));
}

}  // namespace
}  // namespace orvane::ovapp::detail
