// Races nested in races on a multi-threaded executor, each started right after
// the coroutine resumed from the blocking pool: the loser's cancellation and the
// winner's resumption land on different threads of the executor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/first_of.h"
#include "ostrel/testing/kept_thread_pool.h"

using namespace orvane::ovapp;
using namespace std::chrono_literals;
namespace messaging = orvane::messaging;

namespace {

constexpr int kLoops = 1000;

asio::awaitable<void> blocking_step() { (void)co_await messaging::on_blocking_pool<int>([] { return 1; }); }

asio::awaitable<void> inner_race() { (void)co_await first_of(blocking_step(), blocking_step()); }

// Resumes from the pool, then races two pool steps inside a timed race.
asio::awaitable<void> nested(std::atomic<int>& inner_done) {
    co_await blocking_step();
    const bool in_time = co_await finishes_within(inner_race(), 24h);
    if (in_time) inner_done.fetch_add(1);
}

asio::awaitable<std::size_t> one_loop(std::atomic<int>& inner_done) {
    co_await blocking_step();
    co_return co_await first_of(nested(inner_done), blocking_step());
}

TEST(NestedRace, AThousandNestedRacesAfterBlockingPoolResumesEndCleanly) {
    auto& runtime = ostrel::testing::kept_thread_pool(4);
    std::atomic<int> inner_done{0};
    int wins[2] = {0, 0};
    for (int i = 0; i < kLoops; ++i) {
        auto done = asio::co_spawn(runtime, one_loop(inner_done), asio::use_future);
        const std::size_t winner = done.get();
        ASSERT_LT(winner, 2u) << "loop " << i;
        ++wins[winner];
    }
    EXPECT_EQ(wins[0] + wins[1], kLoops);
    // Every loop whose nested race won finished its inner race in time.
    EXPECT_GE(inner_done.load(), wins[0]);
    runtime.join();
}

}  // namespace
