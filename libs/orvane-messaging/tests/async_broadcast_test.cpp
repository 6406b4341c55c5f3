// Awaiting a broadcast receiver: values, lag and close in order, and the fair
// choice between a value and a stop signal.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "orvane/messaging/async_broadcast.h"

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

}  // namespace
}  // namespace orvane::messaging
