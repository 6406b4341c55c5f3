#pragma once
// An asynchronous mutex for coroutines: held across awaits, waiters served in
// arrival order, never blocking a thread while it waits. The guard releases
// it; a guard may be moved to the code that ends the critical section.
//
// A wait that is cancelled (its cancellation slot fires, for instance when it
// loses a race against a stop signal) gives a guard that does not own the
// lock: check owns() before the critical section. The lock then passes to
// the next waiter as though the cancelled one had never asked.
//
// Threads: any thread; the lock must outlive its guards.
#include <deque>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"

namespace orvane::messaging {

class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

        bool owns() const { return lock_ != nullptr; }
        // Ends the critical section early; later calls do nothing.
        void release() {
            if (auto* lock = std::exchange(lock_, nullptr)) lock->release();
        }

    private:
        AsyncLock* lock_ = nullptr;
    };

    // Whether a guard holds it at this moment (for checks; it may change at once).
    bool locked() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

    asio::awaitable<Guard> acquire() {
        OneshotReceiver<bool> turn;
        {
            std::lock_guard lock(mutex_);
            if (!held_) {
                held_ = true;
                co_return Guard(this);
            }
            auto [sender, receiver] = oneshot<bool>();
            waiters_.push_back(std::move(sender));
            turn = std::move(receiver);
        }
        if (co_await async_receive(turn, asio::use_awaitable)) co_return Guard(this);  // handed over by release()
        // Cancelled. release() hands over under the mutex: either it already
        // did, and the lock is ours to give back through the guard, or closing
        // the receiver now makes it skip this waiter.
        std::lock_guard lock(mutex_);
        if (turn.try_receive()) co_return Guard(this);
        turn = OneshotReceiver<bool>();
        co_return Guard();
    }

private:
    void release() {
        std::lock_guard lock(mutex_);
        while (!waiters_.empty()) {
            auto next = std::move(waiters_.front());
            waiters_.pop_front();
            if (next.send(true)) return;  // the lock passes to that waiter
        }
        held_ = false;
    }

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<OneshotSender<bool>> waiters_;
};

}  // namespace orvane::messaging
