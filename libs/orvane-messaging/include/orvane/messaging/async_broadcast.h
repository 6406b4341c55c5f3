#pragma once
// Awaiting a Broadcast receiver on an Asio executor:
//
//   auto r = co_await receive(receiver);                  // value, Lagged or Closed
//   auto s = co_await receive_or_cancel(receiver, stop);  // none once `stop` fired
//
// `stop` is any one-shot signal with `bool fired()` and
// `Watch on_fire(std::function<void()>)`, whose Watch (default-constructible,
// movable) takes the watcher out when it is reset or replaced; a watcher added
// after the signal fired runs at once.
//
// A waiting receive counts as outstanding work on the coroutine's executor and
// resumes there through a post, never inside the send that woke it. Keep the
// receiver and the executor alive until the await completes; start one await
// per receiver at a time.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/broadcast.h"

namespace orvane::messaging {
namespace detail {

// Suspends until one of the wakers that `arm` hands out is called (the first
// call resumes; later ones do nothing). `arm` may call a waker at once.
//
// Nothing resumes the wait while `arm` runs: on a multi-threaded executor a
// waker called from another thread meanwhile (or by `arm` itself) would let
// the coroutine go on, and even end, on a third thread while `arm` still
// touches its frame. Such a call only marks the wait woken, and the
// resumption is posted once `arm` has returned.
template <class Arm>
asio::awaitable<void> park_until_any(Arm& arm) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&arm](auto handler) {
            using Handler = decltype(handler);
            struct Pending {
                std::mutex mutex;
                std::optional<Handler> handler;
                bool arming = true;
                bool woken = false;
            };
            auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
            auto resume = [work](Handler h) {
                auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
                asio::post(target, [h = std::move(h), work = work]() mutable { std::move(h)(); });
            };
            auto pending = std::make_shared<Pending>();
            pending->handler.emplace(std::move(handler));
            std::function<void()> wake = [pending, resume]() {
                std::optional<Handler> h;
                {
                    std::lock_guard lock(pending->mutex);
                    if (!pending->handler) return;
                    if (pending->arming) {
                        pending->woken = true;
                        return;
                    }
                    h.emplace(std::move(*pending->handler));
                    pending->handler.reset();
                }
                resume(std::move(*h));
            };
            arm(wake);
            std::optional<Handler> h;
            {
                std::lock_guard lock(pending->mutex);
                pending->arming = false;
                if (pending->woken && pending->handler) {
                    h.emplace(std::move(*pending->handler));
                    pending->handler.reset();
                }
            }
            if (h) resume(std::move(*h));
        },
        asio::use_awaitable);
}

// A fair coin for two events that are ready together.
inline bool coin_flip() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return (engine() & 1U) != 0;
}

}  // namespace detail

// The next value, Lagged or Closed, waiting as long as needed.
template <class T>
asio::awaitable<typename BroadcastReceiver<T>::Result> receive(BroadcastReceiver<T>& receiver) {
    auto arm = [&receiver](const std::function<void()>& wake) {
        if (auto now = receiver.arm_waker(wake)) (*now)();
    };
    while (!receiver.ready()) {
        co_await detail::park_until_any(arm);
        receiver.disarm_waker();
    }
    co_return receiver.try_recv();
}

// The next value (or Lagged, Closed), or none once `stop` has fired. When both
// are ready at once, one of the two is chosen at random, so that neither a
// busy feed nor the signal can starve the other.
template <class T, class Stop>
asio::awaitable<std::optional<typename BroadcastReceiver<T>::Result>> receive_or_cancel(BroadcastReceiver<T>& receiver,
                                                                                        Stop& stop) {
    using Watch = decltype(stop.on_fire(std::function<void()>{}));
    for (;;) {
        const bool stopped = stop.fired();
        const bool ready = receiver.ready();
        if (stopped && (!ready || detail::coin_flip())) co_return std::nullopt;
        if (ready) co_return receiver.try_recv();
        Watch watch;
        auto arm = [&](const std::function<void()>& wake) {
            watch = stop.on_fire(wake);
            if (auto now = receiver.arm_waker(wake)) (*now)();
        };
        co_await detail::park_until_any(arm);
        receiver.disarm_waker();
        watch = Watch();
    }
}

}  // namespace orvane::messaging
