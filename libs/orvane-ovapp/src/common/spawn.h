#pragma once
// Spawning coroutines on an executor through one compiled co_spawn: each
// co_spawn with its own handler or result type instantiates some 180 of
// Asio's functions in the source that writes it.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <orvane/messaging/first_of.h>

namespace orvane::ovapp::detail {

// Runs `work` on `executor` with nobody waiting for it; an exception it ends
// in is dropped.
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> work);

// Runs `work` on `executor`; `done` is then called on that executor with the
// exception `work` ended in (null when it finished), as a co_spawn handler.
void spawn_then(asio::any_io_executor executor, asio::awaitable<void> work,
                std::move_only_function<void(std::exception_ptr)> done);

// spawn_then for a result: `done` gets the exception and the result (T() when
// `work` ended in an exception), as a co_spawn handler does.
template <class T, class Done>
void spawn_with_result(asio::any_io_executor executor, asio::awaitable<T> work, Done done) {
    // The handler outlives `work`'s frame, which stores into the slot.
    auto slot = std::make_shared<std::optional<T>>();
    auto storing = messaging::result_into(std::move(work), *slot);
    spawn_then(std::move(executor), std::move(storing),
               [slot, done = std::move(done)](std::exception_ptr failed) mutable {
                   if (failed || !*slot) return done(failed, T());
                   done(nullptr, std::move(**slot));
               });
}

}  // namespace orvane::ovapp::detail
