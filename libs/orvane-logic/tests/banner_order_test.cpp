// Banner requests in ticket order, each waiting two seconds at most, on a
// fake clock: time moves only when a wait times out.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "orvane/logic/banner_order.h"

namespace orvane::logic {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A clock that stands still. A wait with time left either blocks until woken
// (turns come by finishes) or, with timeouts on, lets the whole time pass; a
// wait of zero lets one nanosecond pass, as a real clock would.
class FakeBannerClock final : public BannerClock {
public:
    nanoseconds now() override { return now_; }
    void wait(std::condition_variable& ready, std::unique_lock<std::mutex>& lock, nanoseconds limit) override {
        waits.push_back(limit);
        if (limit == 0ns) now_ += 1ns;
        else if (time_out) now_ += limit;
        else ready.wait(lock);
    }
    bool time_out = false;
    std::vector<nanoseconds> waits;

private:
    nanoseconds now_{1000s};
};

TEST(BannerWaitRemaining, TwoSecondsLessTheElapsedTime) {
    const std::vector<std::pair<nanoseconds, std::optional<nanoseconds>>> cases = {
        {0ns, 2s}, {1500ms, 500ms}, {1s + 999'999'999ns, 1ns}, {2s, 0ns}, {2s + 1ns, std::nullopt}, {3s, std::nullopt},
    };
    for (const auto& [elapsed, remaining] : cases) EXPECT_EQ(banner_wait_remaining(elapsed), remaining) << elapsed.count();
}

TEST(BannerOrderTurns, TheFirstRequestAndAnyWhoseTurnCameGoAtOnce) {
    auto clock = std::make_shared<FakeBannerClock>();
    BannerOrder order(clock);
    EXPECT_EQ(order.take_ticket(), 0u);
    order.wait_turn(0);
    EXPECT_TRUE(clock->waits.empty());
    EXPECT_EQ(order.take_ticket(), 1u);
    order.finish_turn(0);
    order.wait_turn(1);
    EXPECT_TRUE(clock->waits.empty());
}

TEST(BannerOrderTurns, ALaterTicketWaitsForTheEarlierOneToFinish) {
    auto clock = std::make_shared<FakeBannerClock>();
    BannerOrder order(clock);
    const auto show = order.take_ticket();
    const auto dismiss = order.take_ticket();
    std::vector<BannerTicket> calls;
    std::mutex calls_mutex;
    // The dismiss task starts first and must not reach the platform before the show.
    std::thread dismiss_task([&] {
        order.run_in_turn(dismiss, [&] {
            std::lock_guard lock(calls_mutex);
            calls.push_back(dismiss);
        });
    });
    order.run_in_turn(show, [&] {
        std::lock_guard lock(calls_mutex);
        calls.push_back(show);
    });
    dismiss_task.join();
    EXPECT_EQ(calls, (std::vector<BannerTicket>{show, dismiss}));
    EXPECT_EQ(order.serving(), 2u);
}

TEST(BannerOrderTurns, AWaiterAtTheBoundGoesAheadAndALateFinishNeverMovesServingBack) {
    auto clock = std::make_shared<FakeBannerClock>();
    clock->time_out = true;
    BannerOrder order(clock);
    for (int i = 0; i < 4; ++i) (void)order.take_ticket();
    order.finish_turn(0);
    order.finish_turn(1);
    // Ticket 2 never finishes: ticket 3 waits its two seconds; at exactly the
    // bound nothing is left to wait, and the next test stops the waiting.
    order.wait_turn(3);
    EXPECT_EQ(clock->waits, (std::vector<nanoseconds>{2s, 0ns}));
    order.finish_turn(3);
    EXPECT_EQ(order.serving(), 4u);
    order.finish_turn(2);
    EXPECT_EQ(order.serving(), 4u);
    // Later requests no longer wait for the lost ticket.
    clock->waits.clear();
    order.wait_turn(order.take_ticket());
    EXPECT_TRUE(clock->waits.empty());
}

TEST(BannerOrderTurns, AFailingPlatformCallStillFinishesItsTicket) {
    BannerOrder order(std::make_shared<FakeBannerClock>());
    const auto ticket = order.take_ticket();
    EXPECT_THROW(order.run_in_turn(ticket, []() -> int { throw std::runtime_error("banner refused"); }),
                 std::runtime_error);
    EXPECT_EQ(order.serving(), 1u);
    EXPECT_EQ(order.run_in_turn(order.take_ticket(), [] { return 7; }), 7);
    EXPECT_EQ(order.serving(), 2u);
}

}  // namespace
}  // namespace orvane::logic
