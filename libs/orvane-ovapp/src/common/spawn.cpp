/*
 * Starts coroutines on an executor, either ignoring how they end or passing their exception to a
 * callback.
 */
#include "common/spawn.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace orvane::ovapp::detail {

void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> work) {
    asio::co_spawn(std::move(executor), std::move(work), asio::detached);
}

void spawn_then(asio::any_io_executor executor, asio::awaitable<void> work,
                std::move_only_function<void(std::exception_ptr)> done) {
    // Mutable because `done` is a move-only function with a non-const call operator.
    asio::co_spawn(std::move(executor), std::move(work),
                   [done = std::move(done)](std::exception_ptr failed) mutable { done(std::move(failed)); });
}

}  // namespace orvane::ovapp::detail
