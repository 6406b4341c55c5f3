/*
 * Lets banner calls through in ticket order. A waiter sleeps until serving_ reaches its ticket or
 * its time bound runs out, and finishing a turn moves serving_ on and wakes the waiters. A ticket
 * that is never finished therefore delays later ones, but not forever.
 */
#include "orvane/logic/banner_order.h"

#include "process_state.h"

#include <algorithm>

namespace orvane::logic {
namespace {

class SteadyBannerClock final : public BannerClock {
public:
    std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void wait(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
              std::chrono::nanoseconds limit) override {
        ready.wait_for(lock, limit);
    }
};

}  // namespace

// Exactly at the bound this gives zero, not none, so the waiter checks once more before giving up.
std::optional<std::chrono::nanoseconds> banner_wait_remaining(std::chrono::nanoseconds elapsed) {
    if (elapsed > kBannerWaitBound) return std::nullopt;
    return kBannerWaitBound - elapsed;
}

std::shared_ptr<BannerClock> steady_banner_clock() { return std::make_shared<SteadyBannerClock>(); }

BannerOrder::BannerOrder(std::shared_ptr<BannerClock> clock) : clock_(std::move(clock)) {}

BannerTicket BannerOrder::take_ticket() {
    std::lock_guard lock(mutex_);
    return next_ticket_++;
}

void BannerOrder::wait_turn(BannerTicket ticket) {
    std::unique_lock lock(mutex_);
    // The bound counts from the start of the wait, not from the ticket.
    const auto start = clock_->now();
    // Decided by `serving` and the clock alone, whatever ended each wait.
    while (serving_ < ticket) {
        const auto remaining = banner_wait_remaining(clock_->now() - start);
        if (!remaining) break;
        clock_->wait(ready_, lock, *remaining);
    }
}

void BannerOrder::finish_turn(BannerTicket ticket) {
    {
        std::lock_guard lock(mutex_);
        // The maximum keeps serving_ from going back: if ticket 7 timed out and finished first,
        // serving_ is 8 and stays 8 when ticket 5 finishes.
        serving_ = std::max(serving_, ticket + 1);
    }
    // Wakes all, since each waiter holds a different ticket.
    ready_.notify_all();
}

BannerTicket BannerOrder::serving() const {
    std::lock_guard lock(mutex_);
    return serving_;
}

std::shared_ptr<BannerOrder> banner_order() { return detail::StateRef()->banner_order; }

}  // namespace orvane::logic
