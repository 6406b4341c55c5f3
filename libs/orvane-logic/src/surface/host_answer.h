#pragma once
// Waiting on the window host's callback-style answers without blocking the
// script worker.
//
// Threads: the awaiting coroutine's executor; the answer may come from any
// thread.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"

namespace orvane::logic::surface {

// Hands `start` a callback and waits for its one answer; none when the
// callback was dropped uncalled.
template <class T>
asio::awaitable<std::optional<T>> await_host_answer(std::function<void(std::function<void(T)>)> start) {
    auto channel = messaging::oneshot<T>();
    auto receiver = std::move(channel.second);
    auto sender = std::make_shared<messaging::OneshotSender<T>>(std::move(channel.first));
    start([sender](T answer) { (void)sender->send(std::move(answer)); });
    sender.reset();
    auto received = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!received) co_return std::nullopt;
    co_return std::move(*received);
}

}  // namespace orvane::logic::surface
