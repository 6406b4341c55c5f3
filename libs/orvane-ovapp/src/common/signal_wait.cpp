/*
 * Keeps the receive and the lock behind plain signatures, so that callers never name the guard
 * type.
 */
#include "common/signal_wait.h"

#include <asio/use_awaitable.hpp>

#include <orvane/messaging/async_lock.h>
#include <orvane/messaging/async_receive.h>

namespace orvane::ovapp::detail {

asio::awaitable<messaging::RecvResult<bool>> receive_signal(messaging::OneshotReceiver<bool>& signal) {
    co_return co_await messaging::async_receive(signal, asio::use_awaitable);
}

QueuedLock::QueuedLock() : lock_(std::make_unique<messaging::AsyncLock>()) {}
// Defaulted here because destroying the unique_ptr needs the complete AsyncLock.
QueuedLock::~QueuedLock() = default;

asio::awaitable<std::shared_ptr<void>> QueuedLock::acquire() {
    auto guard = co_await lock_->acquire();
    // The shared_ptr<void> remembers how to destroy the Guard when its last copy goes.
    co_return std::make_shared<messaging::AsyncLock::Guard>(std::move(guard));
}

}  // namespace orvane::ovapp::detail
