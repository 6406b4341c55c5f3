#pragma once
// Waiting on a script worker's loop for work that runs on the shared runtime.
//
// Threads: awaited on the worker's loop; the work runs on a strand of the
// shared runtime.
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/common/async_runtime.h"

namespace ostrel::agent {

// Touched on the work's strand only.
struct SharedRuntimeWork {
    asio::cancellation_signal cancel;
    bool ended = false;
};

// Runs `work` on a strand of the shared runtime (its waits need an executor
// that runs one handler at a time) and waits for its end: its value, or the
// text of what it threw. The value comes back through a channel, not through
// co_spawn's own completion: that one leaves the runtime's thread holding the
// caller's executor, and its count of work, after the caller has resumed, and
// a worker's loop may be destroyed as soon as its task has ended. A
// cancellation of the caller reaches `work`, whose end is still awaited.
template <typename T>
asio::awaitable<std::expected<T, std::string>> on_shared_runtime(asio::awaitable<T> work) {
    using Outcome = std::expected<T, std::string>;
    auto strand = asio::make_strand(orvane::ovapp::shared_runtime());
    auto shared = std::make_shared<SharedRuntimeWork>();
    auto [sender, receiver] = orvane::messaging::oneshot<Outcome>();
    auto caller = co_await asio::this_coro::cancellation_state;
    // A caller spawned without a cancellation slot has none to hand on (and
    // an unconnected slot takes no handler).
    if (caller.slot().is_connected())
        caller.slot().assign([strand, shared](asio::cancellation_type type) {
            asio::post(strand, [shared, type] {
                if (!shared->ended) shared->cancel.emit(type);
            });
        });
    // The completion has no executor of its own: it runs on the strand.
    asio::co_spawn(strand, std::move(work),
                   asio::bind_cancellation_slot(
                       shared->cancel.slot(), [shared, sender = std::move(sender)](std::exception_ptr error, T value) mutable {
                           shared->ended = true;
                           if (!error) {
                               (void)sender.send(Outcome(std::move(value)));
                               return;
                           }
                           try {
                               std::rethrow_exception(error);
                           } catch (const std::exception& e) {
                               (void)sender.send(Outcome(std::unexpect, e.what()));
                           } catch (...) {
                               (void)sender.send(Outcome(std::unexpect, "unknown exception"));
                           }
                       }));
    // Not cancellable itself: the caller's cancellation went to the work.
    auto outcome = co_await orvane::messaging::async_receive(
        receiver, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    caller.slot().clear();
    if (!outcome) co_return std::unexpected(std::string(orvane::messaging::to_string(outcome.error())));
    co_return std::move(*outcome);
}

}  // namespace ostrel::agent
