#include <orvane/messaging/blocking_pool.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane::messaging {
namespace {

using namespace std::chrono_literals;

// A stop is for the whole process and cannot be undone: each case runs in a
// fresh process of its own and ends it with the number of its first fault.
class BlockingPoolStopTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Counts the jobs that began and holds them until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool open = false;

    void enter() {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void wait_started(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Counts, when destroyed, a job that held it and did not run.
struct RunMark {
    explicit RunMark(std::atomic<int>& dropped) : dropped(dropped) {}
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;
    ~RunMark() {
        if (!ran) dropped.fetch_add(1);
    }
    std::atomic<int>& dropped;
    bool ran = false;
};

// Opens the gate however the case ends, so that the stop it waits for ends too.
struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.release(); }
};

int stop_finishes_running_jobs_and_drops_the_rest() {
    constexpr int kThreads = 8;
    Gate gate;
    std::atomic<int> finished{0};
    std::atomic<int> dropped{0};
    std::future<bool> stopped;  // waited for after the gate opened
    const OpenAtEnd open_at_end{gate};
    for (int i = 0; i < kThreads; ++i)
        post_blocking([&] {
            gate.enter();
            finished.fetch_add(1);
        });
    gate.wait_started(kThreads);
    // Every thread is held: these two wait in the queue.
    for (int i = 0; i < 2; ++i)
        post_blocking([mark = std::make_shared<RunMark>(dropped)] { mark->ran = true; });
    if (blocking_pool_stopping()) return 1;

    stopped = std::async(std::launch::async, [] { return stop_blocking_pool(std::chrono::hours(1)); });
    // The queued jobs go as soon as the stop begins, before the running ones end.
    while (dropped.load() < 2) std::this_thread::yield();
    if (!blocking_pool_stopping()) return 2;
    if (finished.load() != 0) return 3;
    gate.release();
    if (!stopped.get()) return 4;
    if (finished.load() != kThreads) return 5;

    // After the stop: a posted job is dropped, an awaited one answers none.
    post_blocking([mark = std::make_shared<RunMark>(dropped)] { mark->ran = true; });
    if (dropped.load() != 3) return 6;
    asio::io_context io;
    std::optional<std::optional<int>> answer;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { answer = co_await on_blocking_pool<int>([] { return 7; }); },
        asio::detached);
    io.run();
    if (!answer || answer->has_value()) return 7;
    // A second stop has nothing left to do.
    if (!stop_blocking_pool(0ms)) return 8;
    return 0;
}

TEST_F(BlockingPoolStopTest, FinishesTheRunningJobsDropsTheQueuedOnesAndThenEveryLaterJob) {
    EXPECT_EXIT(std::_Exit(stop_finishes_running_jobs_and_drops_the_rest()), ::testing::ExitedWithCode(0), "");
}

int stop_reports_a_job_that_outlasts_the_grace() {
    Gate gate;
    post_blocking([&] { gate.enter(); });
    gate.wait_started(1);
    const bool stopped = stop_blocking_pool(20ms);
    gate.release();
    return stopped ? 1 : 0;
}

TEST_F(BlockingPoolStopTest, ReportsAJobThatOutlastsTheGrace) {
    EXPECT_EXIT(std::_Exit(stop_reports_a_job_that_outlasts_the_grace()), ::testing::ExitedWithCode(0), "");
}

TEST(BlockingPool, RunsAnAwaitedJobAndResumesTheCallerWithItsResult) {
    // Kept: the pool thread that posted the resumption may still be leaving
    // the context's post when run() returns, so it must not be destroyed.
    static auto& io = *new asio::io_context;
    std::optional<std::optional<int>> answer;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { answer = co_await on_blocking_pool<int>([] { return 7; }); },
        asio::detached);
    io.run();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::optional<int>(7));
}

}  // namespace
}  // namespace orvane::messaging
