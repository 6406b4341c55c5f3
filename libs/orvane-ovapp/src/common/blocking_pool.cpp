#include "common/blocking_pool.h"

#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"

namespace orvane::ovapp::detail {

asio::awaitable<bool> run_on_blocking_pool(std::move_only_function<void()> job) {
    auto [sender, receiver] = messaging::oneshot<bool>();
    // The sender goes with the task: a dropped task closes the channel.
    post_blocking([job = std::move(job), sender = std::move(sender)]() mutable {
        job();
        (void)sender.send(true);
    });
    auto done = co_await messaging::async_receive(receiver, asio::use_awaitable);
    co_return done.has_value();
}

}  // namespace orvane::ovapp::detail
