#include "orvane/host/periodic_update.h"

#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace orvane::host {
namespace {

using namespace std::chrono_literals;

struct Recorder {
    std::vector<std::string> steps;
    std::vector<std::chrono::nanoseconds> sleeps;
    int runs = 0;
    int stop_after_runs = 3;

    // The hooks capture this, so the recorder must stay in place until the loop has ended. The
    // stop predicate reads the fields at call time, so stop_after_runs may still be changed after
    // this call.
    PeriodicUpdateHooks hooks() {
        return {
            [this](std::chrono::nanoseconds d) -> asio::awaitable<void> {
                sleeps.push_back(d);
                steps.push_back("sleep");
                co_return;
            },
            [this]() -> asio::awaitable<void> {
                ++runs;
                steps.push_back("run");
                co_return;
            },
            [this] { return runs >= stop_after_runs; },
        };
    }
};

// The event loop returns once it has no work left, even if the coroutine never finished, so the
// ended flag is what proves completion. A failed assertion in the handler leaves only the handler,
// and ended then stays false.
void run_loop(std::chrono::nanoseconds interval, PeriodicUpdateHooks hooks) {
    asio::io_context io;
    bool ended = false;
    asio::co_spawn(io, run_periodic_update_check(interval, std::move(hooks)), [&](std::exception_ptr e) {
        ASSERT_FALSE(e);
        ended = true;
    });
    io.run();
    EXPECT_TRUE(ended);
}

TEST(PeriodicUpdate, SleepsFirstThenRunsUntilStopped) {
    Recorder r;
    run_loop(3600s, r.hooks());
    // The stop check sits between sleep and run: after the third run comes a fourth sleep, then 3
    // >= 3 ends the loop.
    EXPECT_EQ(r.steps, (std::vector<std::string>{"sleep", "run", "sleep", "run", "sleep", "run", "sleep"}));
    for (auto d : r.sleeps) {
        EXPECT_GE(d, 3600s);
        // The jitter may add up to a tenth of the interval: 3600 s + 360 s = 3960 s.
        EXPECT_LE(d, 3960s);
        EXPECT_EQ((d - 3600s) % 1ms, 0ns) << "the jitter is whole milliseconds";
    }
}

TEST(PeriodicUpdate, ShortIntervalsHaveNoJitter) {
    Recorder r;
    r.stop_after_runs = 1;
    run_loop(9ms, r.hooks());
    // A tenth of 9 ms is less than one millisecond, so no whole-millisecond jitter is possible.
    EXPECT_EQ(r.sleeps, (std::vector<std::chrono::nanoseconds>{9ms, 9ms}));
}

TEST(PeriodicUpdate, AStartedUpdateApplicationEndsTheLoop) {
    Recorder r;
    auto hooks = r.hooks();
    hooks.should_stop = nullptr;  // the process-wide flags
    // Marked before the loop starts, yet one sleep still happens, because the flag is looked at
    // only after it.
    mark_update_application_started();
    run_loop(1h, std::move(hooks));
    EXPECT_EQ(r.steps, (std::vector<std::string>{"sleep"}));
    EXPECT_TRUE(update_application_started());
}

}  // namespace
}  // namespace orvane::host
