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
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return done.get();
}

}  // namespace ostrel::testing
