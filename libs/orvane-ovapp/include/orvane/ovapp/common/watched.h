#pragma once
// Watched: a value whose every change wakes its watchers (load counters,
// published counts such as an instance's worker starts); WatchedFlag: a
// boolean that coroutines can await becoming true.
//
// Threads: any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <orvane/messaging/async_receive.h>
#include <orvane/messaging/channel.h>

namespace orvane::ovapp {

template <class T>
class Watched {
public:
    explicit Watched(T initial = T{}) : value_(std::move(initial)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // Changes the value through `change` and wakes every watcher.
    template <class F>
    void modify(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change(value_);
            ++version_;
        }
        changed_.notify_all();
    }
    void set(T value) {
        modify([&](T& v) { v = std::move(value); });
    }
    // Blocks until the version differs from `seen` or `timeout` passes; gives
    // whether it changed.
    bool wait_changed(std::uint64_t seen, std::chrono::steady_clock::duration timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    T value_;
    std::uint64_t version_ = 0;
};

// A boolean published to its watchers (a session's terminated signal, an
// app's launch signal). Waiters of wait_true() are woken when it becomes true,
// and also when the flag is destroyed (the signal can no longer change).
class WatchedFlag {
public:
    explicit WatchedFlag(bool initial = false) : value_(initial) {}
    WatchedFlag(const WatchedFlag&) = delete;
    WatchedFlag& operator=(const WatchedFlag&) = delete;

    bool get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Sets the value and wakes every watcher.
    void set(bool value) {
        std::vector<messaging::OneshotSender<bool>> waiters;
        {
            std::lock_guard lock(mutex_);
            value_ = value;
            ++version_;
            if (value) waiters.swap(waiters_);
        }
        changed_.notify_all();
        for (auto& waiter : waiters) (void)waiter.send(true);
    }
    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // Blocks until the version differs from `seen` or `timeout` passes.
    bool wait_changed(std::uint64_t seen, std::chrono::steady_clock::duration timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
    }
    // Completes once the value is true (at once when it is), or once the flag
    // is gone. Cancellable. Compiled once (watched.cpp), not in every source
    // that sees an instance.
    asio::awaitable<void> wait_true() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool value_;
    std::uint64_t version_ = 0;
    mutable std::vector<messaging::OneshotSender<bool>> waiters_;
};

}  // namespace orvane::ovapp
