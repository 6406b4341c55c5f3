// Awaiting a broadcast receiver: values, lag and close in order, the fair
// choice between a value and a stop signal, and that choice when the two come
// from different threads of a multi-threaded executor.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "orvane/messaging/async_broadcast.h"
#include "orvane/messaging/blocking_pool.h"
#include "ostrel/testing/kept_thread_pool.h"

namespace orvane::messaging {
namespace {

// A one-shot signal of the shape receive_or_cancel takes (single-threaded here).
class Stop {
public:
    class Watch {
    public:
        Watch() = default;
        explicit Watch(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
        Watch(Watch&&) noexcept = default;
        Watch& operator=(Watch&& other) noexcept {
            reset();
            alive_ = std::move(other.alive_);
            return *this;
        }
        ~Watch() { reset(); }
        void reset() {
            if (alive_) *alive_ = false;
            alive_.reset();
        }

    private:
        std::shared_ptr<bool> alive_;
    };

    bool fired() const { return fired_; }
    Watch on_fire(std::function<void()> watcher) {
        if (fired_) {
            watcher();
            return {};
        }
        auto alive = std::make_shared<bool>(true);
        watchers_.emplace_back(alive, std::move(watcher));
        return Watch(alive);
    }
    void fire() {
        fired_ = true;
        for (auto& [alive, watcher] : std::exchange(watchers_, {}))
            if (*alive) watcher();
    }
    std::size_t live_watchers() const {
        std::size_t n = 0;
        for (const auto& [alive, watcher] : watchers_) n += *alive ? 1 : 0;
        return n;
    }

private:
    bool fired_ = false;
    std::vector<std::pair<std::shared_ptr<bool>, std::function<void()>>> watchers_;
};

std::string describe(const BroadcastReceiver<int>::Result& r) { return r ? std::to_string(*r) : to_string(r.error()); }

TEST(AsyncBroadcast, AWaitingReceiverSeesLagValuesAndCloseInOrder) {
    asio::io_context io;
    auto feed = std::make_unique<Broadcast<int>>(2);
    auto rx = feed->subscribe();
    EXPECT_EQ(feed->subscriber_count(), 1u);
    std::vector<std::string> seen;
    auto reader = [&]() -> asio::awaitable<void> {
        for (;;) {
            auto r = co_await receive(rx);
            seen.push_back(describe(r));
            if (!r && r.error().kind == BroadcastRecvError::Kind::Closed) co_return;
        }
    };
    asio::co_spawn(io, reader(), asio::detached);
    io.poll();  // the reader parks
    EXPECT_TRUE(seen.empty());
    asio::post(io, [&] {
        for (int v : {1, 2, 3}) feed->send(v);
        asio::post(io, [&] { feed.reset(); });
    });
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"the receiver fell behind and lost 1 values", "2", "3",
                                              "the channel is closed"}));
}

TEST(AsyncBroadcast, ReceiveOrCancelEndsOnTheSignalAndChoosesFairlyWhenBothAreReady) {
    asio::io_context io;
    Broadcast<int> feed(4);
    auto rx = feed.subscribe();
    Stop stop;
    std::optional<std::optional<BroadcastReceiver<int>::Result>> outcome;
    auto waiter = [&]() -> asio::awaitable<void> { outcome = co_await receive_or_cancel(rx, stop); };
    asio::co_spawn(io, waiter(), asio::detached);
    io.poll();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(stop.live_watchers(), 1u);
    stop.fire();
    io.run();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value()) << "stopped, no value";

    // A value and the signal ready together: over many rounds both win sometimes.
    int values = 0;
    int stops = 0;
    for (int round = 0; round < 200; ++round) {
        feed.send(round);
        io.restart();
        asio::co_spawn(io, waiter(), asio::detached);
        io.run();
        ASSERT_TRUE(outcome.has_value());
        if (outcome->has_value())
            ++values;
        else
            ++stops;
        while (rx.try_recv()) {
        }
    }
    EXPECT_GT(values, 0);
    EXPECT_GT(stops, 0);
}

// The same signal for any thread: a watcher is called outside the lock, so it
// may still run once after its Watch was reset, as the host's signal allows.
class SharedStop {
    struct State {
        std::mutex mutex;
        bool fired = false;
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::function<void()>> watchers;
    };

public:
    class Watch {
    public:
        Watch() = default;
        Watch(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        Watch(Watch&&) noexcept = default;
        Watch& operator=(Watch&& other) noexcept {
            reset();
            state_ = std::move(other.state_);
            id_ = other.id_;
            return *this;
        }
        ~Watch() { reset(); }
        void reset() {
            if (auto state = state_.lock()) {
                std::lock_guard lock(state->mutex);
                state->watchers.erase(id_);
            }
            state_.reset();
        }

    private:
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    bool fired() const {
        std::lock_guard lock(state_->mutex);
        return state_->fired;
    }
    Watch on_fire(std::function<void()> watcher) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->fired) {
                const auto id = state_->next++;
                state_->watchers.emplace(id, std::move(watcher));
                return Watch(state_, id);
            }
        }
        watcher();
        return {};
    }
    void fire() {
        std::map<std::uint64_t, std::function<void()>> watchers;
        {
            std::lock_guard lock(state_->mutex);
            state_->fired = true;
            watchers = std::exchange(state_->watchers, {});
        }
        for (auto& [id, watcher] : watchers) watcher();
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits on a multi-threaded executor (and on a strand of it), each begun right
// after a resume from the blocking pool, whose value and stop come from two
// other threads at about the same moment: both wakers race into one parked
// wait, and each wait still ends once, with the value or with none, and a
// value it did not take is still there for the next receive.
TEST(AsyncBroadcast, AValueAndAStopFromTwoThreadsEndEachWaitOnceOnAMultiThreadedExecutor) {
    const BlockingPool pool;
    constexpr int kWaits = 1000;
    using Result = std::optional<BroadcastReceiver<int>::Result>;
    auto& runtime = ostrel::testing::kept_thread_pool(4);
    for (const bool on_strand : {false, true}) {
        SCOPED_TRACE(on_strand ? "on a strand" : "on the pool");
        int values = 0;
        int stops = 0;
        for (int i = 0; i < kWaits; ++i) {
            Broadcast<int> feed(4);
            auto rx = feed.subscribe();
            SharedStop stop;
            std::promise<void> sent;
            std::promise<void> fired;
            auto one_wait = [&]() -> asio::awaitable<Result> {
                (void)co_await on_blocking_pool<int>([] { return 0; });
                const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                auto spin = [at] {
                    while (std::chrono::steady_clock::now() < at) {
                    }
                };
                asio::post(runtime, [&, spin] {
                    spin();
                    feed.send(7);
                    sent.set_value();
                });
                asio::post(runtime, [&, spin] {
                    spin();
                    stop.fire();
                    fired.set_value();
                });
                co_return co_await receive_or_cancel(rx, stop);
            };
            const asio::any_io_executor on =
                on_strand ? asio::any_io_executor(asio::make_strand(runtime)) : runtime.get_executor();
            const Result got = asio::co_spawn(on, one_wait(), asio::use_future).get();
            sent.get_future().wait();
            fired.get_future().wait();
            if (got) {
                ASSERT_TRUE(*got) << "wait " << i << ": " << describe(*got);
                ASSERT_EQ(**got, 7) << "wait " << i;
                ++values;
            } else {
                const auto left = rx.try_recv();
                ASSERT_TRUE(left) << "wait " << i << " lost the value: " << describe(left);
                ASSERT_EQ(*left, 7) << "wait " << i;
                ++stops;
            }
            ASSERT_FALSE(rx.try_recv()) << "wait " << i << " left more than the one value";
        }
        EXPECT_EQ(values + stops, kWaits);
        // How the races fell, for the record.
        ::testing::Test::RecordProperty(on_strand ? "strand_values" : "pool_values", values);
    }
    runtime.join();
}

}  // namespace
}  // namespace orvane::messaging
