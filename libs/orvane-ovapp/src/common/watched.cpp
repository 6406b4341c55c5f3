/*
 * Suspends a coroutine until the flag is true, by queueing a one-shot sender.
 */
#include "orvane/ovapp/common/watched.h"

#include <asio/use_awaitable.hpp>

#include <orvane/messaging/async_receive.h>

namespace orvane::ovapp {

asio::awaitable<void> WatchedFlag::wait_true() const {
    messaging::OneshotReceiver<bool> receiver;
    {
        // Check and enqueue share one lock, which is released before the coroutine suspends.
        std::lock_guard lock(mutex_);
        if (value_) co_return;
        auto [sender, waiting] = messaging::oneshot<bool>();
        waiters_.push_back(std::move(sender));
        receiver = std::move(waiting);
    }
    (void)co_await messaging::async_receive(receiver, asio::use_awaitable);
}

}  // namespace orvane::ovapp
