#pragma once
// A mutex for coroutines on an Asio executor: waiting for it suspends the
// coroutine instead of blocking the thread, and waiters get it in the order
// they asked (FIFO; an unlock hands it straight to the first waiter).
//
//   auto guard = co_await mutex.lock();   // held until `guard` goes
//
// Meant for tasks that share one thread (a script worker's loop) and interleave
// at their waits; the state is locked internally, so a guard may also be
// released from another thread. A waiter resumes on its own executor, never
// inside the unlock. A waiting lock is not cancellable: it ends when granted.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace orvane::messaging {

class AsyncMutex {
    struct State {
        std::mutex mutex;
        bool locked = false;
        std::deque<std::move_only_function<void()>> waiters;
    };

public:
    // Holds the mutex; releasing it (destruction, reset or move-assignment)
    // unlocks.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                reset();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { reset(); }

        bool owns_lock() const noexcept { return state_ != nullptr; }
        void reset() {
            if (auto state = std::move(state_)) AsyncMutex::unlock(*state);
        }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Suspends until the mutex is this caller's.
    asio::awaitable<Guard> lock() {
        auto state = state_;
        // Captures stay trivially destructible: g++ 12 may destroy a lambda
        // temporary inside a co_await expression twice.
        State* raw = state.get();
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [raw](auto handler) {
                std::unique_lock lock(raw->mutex);
                auto executor = asio::get_associated_executor(handler);
                auto resume = [executor, handler = std::move(handler)]() mutable {
                    asio::post(executor, std::move(handler));
                };
                if (!raw->locked) {
                    raw->locked = true;
                    lock.unlock();
                    resume();
                    return;
                }
                raw->waiters.push_back(std::move(resume));
            },
            asio::use_awaitable);
        co_return Guard(std::move(state));
    }

    // The mutex when it is free now, else an empty guard.
    Guard try_lock() {
        std::lock_guard lock(state_->mutex);
        if (state_->locked) return Guard();
        state_->locked = true;
        return Guard(state_);
    }

    // Whether someone holds it (a hint for tests and diagnostics).
    bool locked() const {
        std::lock_guard lock(state_->mutex);
        return state_->locked;
    }

private:
    static void unlock(State& state) {
        std::unique_lock lock(state.mutex);
        if (state.waiters.empty()) {
            state.locked = false;
            return;
        }
        auto next = std::move(state.waiters.front());
        state.waiters.pop_front();
        lock.unlock();
        next();  // ownership passes on; the waiter resumes through a post
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvane::messaging
