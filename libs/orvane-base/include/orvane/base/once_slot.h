#pragma once
// OnceSlot: a process-wide slot that is set at most once and read without a
// lock.
//
// The stored value is never freed, not even when the slot itself is destroyed:
// threads that outlive `main` (detached workers, static destructors) may still
// read it. Use it for process-wide slots only. The slot is trivially
// destructible and constant-initialisable, so a `constinit` global works.
//
// Threads: get and set from any thread; set publishes the whole value to every
// later get (release/acquire).
#include <atomic>
#include <memory>
#include <utility>

namespace orvane::base {

template <class T>
class OnceSlot {
public:
    constexpr OnceSlot() = default;
    OnceSlot(const OnceSlot&) = delete;
    OnceSlot& operator=(const OnceSlot&) = delete;

    // The stored value, or null. Valid until the process ends.
    const T* get() const { return value_.load(std::memory_order_acquire); }

    // Publishes `value` unless a value is already there. Gives the value the slot
    // holds afterwards and whether it is this call's; when it is not, `value` is
    // left with the caller (the rvalue form releases it on return).
    std::pair<const T*, bool> set(std::unique_ptr<T>& value) {
        T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            return {value.release(), true};
        }
        return {expected, false};
    }
    std::pair<const T*, bool> set(std::unique_ptr<T>&& value) { return set(value); }

    // Test-only: empties the slot and frees its value. Readers must not hold the
    // old value.
    void reset() { delete value_.exchange(nullptr, std::memory_order_acq_rel); }

private:
    std::atomic<T*> value_{nullptr};
};

}  // namespace orvane::base
