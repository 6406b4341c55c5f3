#pragma once
// The order of banner requests: every show or dismiss takes a ticket when it
// is issued, and its blocking task makes the platform call only once every
// earlier ticket has finished, or after waiting two seconds at most.
//
// Threads: tickets are taken on script workers, turns waited for and
// finished on blocking-pool threads. One lock guards both counters; it is
// never held during a platform call.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::logic {

using BannerTicket = std::uint64_t;

// The longest a request waits for earlier ones.
inline constexpr std::chrono::seconds kBannerWaitBound{2};

// kBannerWaitBound - elapsed; zero at exactly the bound, none past it.
std::optional<std::chrono::nanoseconds> banner_wait_remaining(std::chrono::nanoseconds elapsed);

// The monotonic clock of the waits and the timed wait itself.
class BannerClock {
public:
    virtual ~BannerClock() = default;
    virtual std::chrono::nanoseconds now() = 0;
    // Waits on `ready` (lock released meanwhile) for at most `limit`.
    virtual void wait(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                      std::chrono::nanoseconds limit) = 0;
};

std::shared_ptr<BannerClock> steady_banner_clock();

class BannerOrder {
public:
    explicit BannerOrder(std::shared_ptr<BannerClock> clock = steady_banner_clock());

    // The next ticket; 0 first.
    BannerTicket take_ticket();
    // Returns once `serving` has reached the ticket, or when kBannerWaitBound
    // has passed since the call (silently: the request goes ahead).
    void wait_turn(BannerTicket ticket);
    // serving = max(serving, ticket + 1); wakes every waiter.
    void finish_turn(BannerTicket ticket);
    BannerTicket serving() const;

    // Waits for the turn of `ticket`, runs `call` and finishes the ticket
    // however `call` ends (an exception travels on after the finish).
    template <typename Call>
    decltype(auto) run_in_turn(BannerTicket ticket, Call&& call) {
        wait_turn(ticket);
        struct Finish {
            BannerOrder& order;
            BannerTicket ticket;
            ~Finish() { order.finish_turn(ticket); }
        } finish{*this, ticket};
        return std::forward<Call>(call)();
    }

private:
    std::shared_ptr<BannerClock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    BannerTicket next_ticket_ = 0;
    BannerTicket serving_ = 0;
};

// The process's order, shared by every mini-app's banner requests: the
// ScriptApi's (script_api.h). A job keeps it until its ticket is finished.
std::shared_ptr<BannerOrder> banner_order();

}  // namespace orvane::logic
