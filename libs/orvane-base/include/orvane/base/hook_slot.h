#pragma once
// Building blocks of the process-wide slots: a replaceable one-handler slot
// (HookSlot) and locked access to a guarded value (Locked). A slot that is set
// once and read without a lock is OnceSlot (once_slot.h).
//
// Rule for every slot: clone what you need under the lock, release the lock, then
// call it. Never call a handler, listener or the backend while holding a Locked.
// A slot that threads may use after static destruction must itself never be
// destroyed (`static auto* slot = new HookSlot<T>;`).
#include <memory>
#include <mutex>
#include <utility>

namespace orvane::base {

// Exclusive access to a value guarded by a mutex, for as long as this object lives.
template <class T>
class Locked {
public:
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

// A lock-guarded slot holding at most one shared handler. Installing replaces
// the previous handler; reading gives a clone of the pointer (null when empty).
template <class T>
class HookSlot {
public:
    // Stores `handler`, replacing the previous one, which is released after the
    // lock is let go.
    void install(std::shared_ptr<T> handler) {
        {
            std::lock_guard lock(mutex_);
            handler_.swap(handler);
        }
    }

    // Stores `handler` unless the slot holds one; false when it does (the
    // offered handler is then left to the caller's scope, after the lock).
    bool install_if_empty(std::shared_ptr<T> handler) {
        std::lock_guard lock(mutex_);
        if (handler_) return false;
        handler_ = std::move(handler);
        return true;
    }

    // The installed handler, or null.
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }

    // Locked access to the slot itself.
    Locked<std::shared_ptr<T>> lock() { return Locked<std::shared_ptr<T>>(mutex_, handler_); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> handler_;
};

}  // namespace orvane::base
