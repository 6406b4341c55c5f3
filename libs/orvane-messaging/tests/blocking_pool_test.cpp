#include <orvane/messaging/blocking_pool.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane::messaging {
namespace {

using namespace std::chrono_literals;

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

TEST(BlockingPool, AStopFinishesTheRunningJobsDropsTheQueuedOnesAndThenEveryLaterJob) {
    constexpr int kThreads = 8;
    BlockingPool pool;
    Gate gate;
    std::atomic<int> finished{0};
    std::atomic<int> dropped{0};
    std::future<bool> stopped;  // waited for after the gate opened
    const OpenAtEnd open_at_end{gate};
    for (int i = 0; i < kThreads; ++i)
        pool.post([&] {
            gate.enter();
            finished.fetch_add(1);
        });
    gate.wait_started(kThreads);
    // Every thread is held: these two wait in the queue.
    for (int i = 0; i < 2; ++i) pool.post([mark = std::make_shared<RunMark>(dropped)] { mark->ran = true; });
    EXPECT_FALSE(pool.stopping());

    stopped = std::async(std::launch::async, [&] { return pool.stop(std::chrono::hours(1)); });
    // The queued jobs go as soon as the stop begins, before the running ones end.
    while (dropped.load() < 2) std::this_thread::yield();
    EXPECT_TRUE(pool.stopping());
    EXPECT_EQ(finished.load(), 0);
    gate.release();
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(finished.load(), kThreads);

    // After the stop: a posted job is dropped, an awaited one answers none.
    pool.post([mark = std::make_shared<RunMark>(dropped)] { mark->ran = true; });
    EXPECT_EQ(dropped.load(), 3);
    asio::io_context io;
    std::optional<std::optional<int>> answer;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { answer = co_await on_blocking_pool<int>([] { return 7; }); },
        asio::detached);
    io.run();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
    // A second stop has nothing left to do.
    EXPECT_TRUE(pool.stop(0ms));
}

TEST(BlockingPool, AStopReportsAJobThatOutlastsTheGrace) {
    BlockingPool pool;
    Gate gate;
    pool.post([&] { gate.enter(); });
    gate.wait_started(1);
    EXPECT_FALSE(pool.stop(20ms));
    gate.release();
    // The destructor waits for it.
}

// The free functions reach the pool registered first while it lives; once it
// has ended (as with none built) they drop jobs, until a pool registers again.
TEST(BlockingPool, TheFreeFunctionsUseTheRegisteredPoolAndDropJobsOnceItEnded) {
    std::atomic<int> dropped{0};
    {
        BlockingPool pool;
        BlockingPool second;
        second.stop(std::nullopt);
        EXPECT_FALSE(blocking_pool_stopping());
        std::promise<void> ran;
        post_blocking([&] { ran.set_value(); });
        ran.get_future().wait();
    }
    EXPECT_TRUE(blocking_pool_stopping());
    post_blocking([mark = std::make_shared<RunMark>(dropped)] { mark->ran = true; });
    EXPECT_EQ(dropped.load(), 1);

    BlockingPool again;
    EXPECT_FALSE(blocking_pool_stopping());
    std::promise<void> ran;
    post_blocking([&] { ran.set_value(); });
    ran.get_future().wait();
}

TEST(BlockingPool, RunsAnAwaitedJobAndResumesTheCallerWithItsResult) {
    BlockingPool pool;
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
