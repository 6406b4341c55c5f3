#pragma once
// Running one coroutine to completion from a test's thread.
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace ostrel::testing {

// Runs `task` on a private executor until it finishes and gives its result (an
// exception it throws is rethrown here).
template <class T>
T run_awaitable(asio::awaitable<T> task) {
    // One per calling thread, never destroyed: the blocking-pool thread that
    // posted the task's last resumption may still be inside the context's post
    // when run() returns. run() only returns once no work is left, so a reused
    // context starts with nothing from the call before.
    static thread_local auto* io = new asio::io_context();  // leaked: see above
    io->restart();
    auto done = asio::co_spawn(*io, std::move(task), asio::use_future);
    io->run();
    return done.get();
}

}  // namespace ostrel::testing
