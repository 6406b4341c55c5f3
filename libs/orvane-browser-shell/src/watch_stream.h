#pragma once
// Inside the browser shell: the one shape of the watch commands. A spawned
// task subscribes to a broadcast feed first (so no later change is missed),
// sends its first message, then forwards each value until the cancel signal
// fires, the receiver is gone or a send fails; a lagging receiver is
// resynchronised by `resync`. An error ends the stream as its last message.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "orvane/browser_shell/bookmarks.h"
#include "orvane/messaging/async_broadcast.h"

namespace orvane::browser_shell::detail {

using WatchSender = messaging::ChannelSender<WatchMessage>;
using WatchOutcome = std::expected<void, OvAppError>;

// Puts `text` on the stream; Bridge "Stream closed" when its receiver is gone.
inline WatchOutcome send_watch_text(WatchSender& tx, std::string text) {
    if (!tx.try_send(WatchMessage(std::move(text)))) return std::unexpected(OvAppError::bridge("Stream closed"));
    return {};
}

// The caller subscribes before it spawns, so that no change made from then
// on is missed.
// first(tx): the first message. on_value(tx, value): one feed value.
// on_lag(tx, lost): after the receiver fell behind. on_closed(tx): the feed
// closed (the stream then ends). The receiver goes with this frame.
template <class T, class First, class OnValue, class OnLag, class OnClosed>
asio::awaitable<WatchOutcome> watch_feed_loop(WatchSender& tx, messaging::BroadcastReceiver<T> feed,
                                              ovapp::bridge::Signal& cancel, First& first, OnValue& on_value,
                                              OnLag& on_lag, OnClosed& on_closed) {
    if (auto sent = first(tx); !sent) co_return sent;
    for (;;) {
        auto next = co_await messaging::receive_or_cancel(feed, cancel);
        if (!next) co_return WatchOutcome();
        WatchOutcome sent;
        if (*next) {
            sent = on_value(tx, **next);
        } else if (next->error().kind == messaging::BroadcastRecvError::Kind::Lagged) {
            sent = on_lag(tx, next->error().lost);
        } else {
            co_return on_closed(tx);
        }
        if (!sent) co_return sent;
    }
}

template <class T, class First, class OnValue, class OnLag, class OnClosed>
asio::awaitable<void> watch_feed_task(WatchSender tx, messaging::BroadcastReceiver<T> feed, CancelSignal cancel,
                                      First first, OnValue on_value, OnLag on_lag, OnClosed on_closed) {
    auto outcome = co_await watch_feed_loop<T>(tx, std::move(feed), *cancel, first, on_value, on_lag, on_closed);
    if (!outcome) (void)tx.try_send(WatchMessage(std::unexpected(std::move(outcome.error()))));
}

template <class T, class First, class OnValue, class OnLag, class OnClosed>
WatchReceiver spawn_feed_watch(const asio::any_io_executor& executor, messaging::BroadcastReceiver<T> feed,
                               CancelSignal cancel, First first, OnValue on_value, OnLag on_lag, OnClosed on_closed) {
    auto [tx, rx] = messaging::unbounded_channel<WatchMessage>();
    // Without a signal the watch ends at its first send after the receiver is gone.
    if (!cancel) cancel = std::make_shared<ovapp::bridge::Signal>();
    asio::co_spawn(executor,
                   watch_feed_task<T>(std::move(tx), std::move(feed), std::move(cancel), std::move(first),
                                      std::move(on_value), std::move(on_lag), std::move(on_closed)),
                   asio::detached);
    return std::move(rx);
}

}  // namespace orvane::browser_shell::detail
