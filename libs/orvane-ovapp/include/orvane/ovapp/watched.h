#pragma once
// Watched: a value whose every change wakes its watchers (load counters,
// published counts such as an instance's worker starts).
//
// Threads: any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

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

}  // namespace orvane::ovapp
