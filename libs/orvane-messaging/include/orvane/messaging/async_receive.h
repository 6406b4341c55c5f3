#pragma once
// Awaiting a channel on an Asio executor:
//
//   RecvResult<T> r = co_await async_receive(receiver, asio::use_awaitable);
//
// Completes with the value, with Closed when every sender is gone, or with
// Cancelled when the operation's cancellation slot fires (for instance when it
// loses an `||` race against a timer, which is how a time limit is set). The
// handler runs on its associated executor, never inside async_receive itself,
// and the pending operation counts as outstanding work on that executor.
//
// The receiver is borrowed: keep it alive and in place until the operation
// completes, and start no other receive on it meanwhile.
#include <orvane/messaging/channel.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace orvane::messaging {

template <class Receiver, class CompletionToken>
auto async_receive(Receiver& receiver, CompletionToken&& token) {
    using T = typename Receiver::value_type;
    using Signature = void(RecvResult<T>);
    return asio::async_initiate<CompletionToken, Signature>(
        [&receiver](auto handler) {
            using Handler = decltype(handler);
            auto work = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            auto slot = asio::get_associated_cancellation_slot(handler);

            // Posts the completion; clears the cancellation slot first, on the
            // handler's own executor, so the slot never outlives the operation.
            // The sender's thread posts through an untracked copy and hands the
            // tracked one over with the handler: once the handler has run, the
            // executor's owner may be gone, so the sender's thread must not
            // touch its work count afterwards.
            auto complete = [work](Handler h, RecvResult<T> result) mutable {
                auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
                asio::post(target, [h = std::move(h), result = std::move(result),
                                    work = std::move(work)]() mutable {
                    auto s = asio::get_associated_cancellation_slot(h);
                    if (s.is_connected()) s.clear();
                    std::move(h)(std::move(result));
                });
            };

            auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
            Waker<T> waker = [shared, complete](RecvResult<T> result) mutable {
                complete(std::move(**shared), std::move(result));
            };
            if (slot.is_connected()) {
                slot.assign([&receiver](asio::cancellation_type) { receiver.cancel_waker(); });
            }
            if (auto ready = receiver.arm_waker(std::move(waker))) {
                if (slot.is_connected()) slot.clear();
                complete(std::move(**shared), std::move(*ready));
            }
        },
        token);
}

}  // namespace orvane::messaging
