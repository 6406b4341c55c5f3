#pragma once
// The one clock of the window system: timers, message times and double-click
// timing read it. Tests install a ManualClock and move time themselves, so
// nothing waits for real time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ostrel::winsys {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // A manual clock only moves when told; waits on it never time out by themselves.
    virtual bool manual() const { return false; }
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

class ManualClock final : public Clock {
public:
    explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1)) : now_(start) {}
    time_point now() const override;
    bool manual() const override { return true; }
    // Moves time on and wakes every thread waiting in its message loop, so due
    // timers fire.
    void advance(std::chrono::nanoseconds by);

private:
    mutable std::mutex mutex_;
    time_point now_;
};

// Installs the clock (any thread; before windows exist, or between tests).
void set_clock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> current_clock();
// The clock in milliseconds, for message times.
std::uint64_t tick_count();

}  // namespace ostrel::winsys
