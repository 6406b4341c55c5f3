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

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/strand.hpp>

#include <typeinfo>

namespace orvane::messaging {
namespace detail {

// The executor under any strands of `ex`. A thread outside the executor's
// context may post through it and then drop its copy: a strand's copies share
// its implementation, and the last one to go locks the context's strand
// service, which is gone once the context is.
template <class Executor>
Executor plain_executor(const Executor& ex) {
    return ex;
}
inline asio::any_io_executor plain_executor(asio::any_io_executor ex) {
    using Strand = asio::strand<asio::any_io_executor>;
    // target<> does not check the type.
    while (ex.target_type() == typeid(Strand)) ex = asio::any_io_executor(ex.target<Strand>()->get_inner_executor());
    return ex;
}
template <class Executor>
auto plain_executor(const asio::strand<Executor>& ex) {
    return plain_executor(ex.get_inner_executor());
}

}  // namespace detail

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
            // touch its work count afterwards, nor drop a strand's last copy.
            // It therefore posts to the executor under any strand, and the
            // completion moves onto the strand from a thread of the context.
            auto complete = [work](Handler h, RecvResult<T> result) mutable {
                auto target = asio::prefer(detail::plain_executor(work), asio::execution::outstanding_work.untracked);
                asio::post(target, [h = std::move(h), result = std::move(result),
                                    work = std::move(work)]() mutable {
                    auto on = work;
                    asio::dispatch(on, [h = std::move(h), result = std::move(result),
                                        work = std::move(work)]() mutable {
                        auto s = asio::get_associated_cancellation_slot(h);
                        if (s.is_connected()) s.clear();
                        std::move(h)(std::move(result));
                    });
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
