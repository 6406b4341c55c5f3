#pragma once
// Awaiting a one-shot signal or a queued lock through one compiled receive:
// each source that awaits a channel with messaging::async_receive
// instantiates some 135 of Asio's functions for it, and g++ emits an inline
// coroutine such as messaging::AsyncLock::acquire in every source that
// includes its header.
#include <memory>

#include <asio/awaitable.hpp>

#include <orvane/messaging/channel.h>

namespace orvane::messaging {
class AsyncLock;
}

namespace orvane::ovapp::detail {

// co_await messaging::async_receive(signal, asio::use_awaitable): the value,
// Closed when the sender is gone, Cancelled when the wait is cancelled. The
// receiver is borrowed until the wait ends.
asio::awaitable<messaging::RecvResult<bool>> receive_signal(messaging::OneshotReceiver<bool>& signal);

// A messaging::AsyncLock: one holder at a time, waiters served in arrival
// order. Must outlive its holders.
class QueuedLock {
public:
    QueuedLock();
    ~QueuedLock();
    QueuedLock(const QueuedLock&) = delete;
    QueuedLock& operator=(const QueuedLock&) = delete;

    // Held until the returned holder goes.
    asio::awaitable<std::shared_ptr<void>> acquire();

private:
    std::unique_ptr<messaging::AsyncLock> lock_;
};

}  // namespace orvane::ovapp::detail
