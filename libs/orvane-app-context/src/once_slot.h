#pragma once
// A process-wide slot that is set at most once and read without a lock.
#include <atomic>
#include <memory>
#include <utility>

namespace orvane::app_context::detail {

template <class T>
class OnceSlot {
public:
    constexpr OnceSlot() = default;

    // The stored value, or null. Valid until the process ends.
    const T* get() const { return value_.load(std::memory_order_acquire); }

    // Publishes `value` unless a value is already there. Gives the value the slot
    // holds afterwards and whether it is this call's; when it is not, `value` is
    // left with the caller.
    std::pair<const T*, bool> set(std::unique_ptr<T>& value) {
        T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            return {value.release(), true};
        }
        return {expected, false};
    }
    std::pair<const T*, bool> set(std::unique_ptr<T>&& value) { return set(value); }

    // Test-only: empties the slot. Readers must not hold the old value.
    void reset() { delete value_.exchange(nullptr, std::memory_order_acq_rel); }

private:
    // Never freed while in use: the value stays readable through static
    // destruction at exit.
    std::atomic<T*> value_{nullptr};
};

}  // namespace orvane::app_context::detail
