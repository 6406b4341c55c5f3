#pragma once
// HookSlot: a process-wide, lock-guarded slot holding at most one handler,
// filled at start-up by the subsystem that owns the handler (the window host,
// the web-view host). Installing replaces the previous handler.
//
// Two ways to use it: `get()` gives a copy of the handler to call after the
// lock is released; `lock()` holds the slot while the holder reads, calls or
// replaces the handler (a handler called that way must not use the slot).
//
// Threads: any thread.
#include <functional>
#include <mutex>
#include <utility>

namespace orvane::ovapp {

template <class Signature>
class HookSlot {
public:
    using Handler = std::function<Signature>;

    // Exclusive access to the slot for as long as this object lives.
    class Locked {
    public:
        explicit Locked(HookSlot& slot) : lock_(slot.mutex_), handler_(&slot.handler_) {}
        Handler& operator*() const { return *handler_; }
        Handler* operator->() const { return handler_; }
        explicit operator bool() const { return static_cast<bool>(*handler_); }

    private:
        std::unique_lock<std::mutex> lock_;
        Handler* handler_;
    };

    void install(Handler handler) {
        Handler old;
        std::lock_guard lock(mutex_);
        old.swap(handler_);
        handler_ = std::move(handler);
    }

    Handler get() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }

    Locked lock() { return Locked(*this); }

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

}  // namespace orvane::ovapp
