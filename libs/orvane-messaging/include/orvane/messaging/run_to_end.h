#pragma once
// Running one coroutine to its end from a thread that may block.
//
// Neither form uses a future token: that token completes through the
// process-wide system executor, whose threads and global are then started by
// whichever thread first waits and torn down at exit while a worker thread that
// is not joined may still use them.
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace orvane::messaging {

// Runs `task` on a context of this thread until it ends and gives its result
// (an exception it throws is rethrown here). The context is kept for the
// thread's next call and ends with the thread: a pool thread that posted the
// task's last resumption may still be inside that post when the run returns.
template <class T>
T run_to_end(asio::awaitable<T> task) {
    static thread_local std::unique_ptr<asio::io_context> kept;
    // A task that itself waits this way gets a context of its own.
    std::unique_ptr<asio::io_context> nested;
    asio::io_context* io = nullptr;
    if (kept && kept->get_executor().running_in_this_thread()) {
        nested = std::make_unique<asio::io_context>();
        io = nested.get();
    } else {
        if (!kept) kept = std::make_unique<asio::io_context>();
        io = kept.get();
        io->restart();
    }
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(*io, std::move(task), [&](std::exception_ptr e) { failure = e; });
        io->run();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        asio::co_spawn(*io, std::move(task), [&](std::exception_ptr e, T value) {
            failure = e;
            result.emplace(std::move(value));
        });
        io->run();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// Runs `task` on `executor` and blocks this thread, which must not be one that
// executor runs on, until it ends.
template <class T, class Executor>
T run_to_end(const Executor& executor, asio::awaitable<T> task) {
    // Shared: the handler may still be inside the promise when the wait returns.
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(executor, std::move(task), [done](std::exception_ptr e) {
            if (e) done->set_exception(e);
            else done->set_value();
        });
    } else {
        asio::co_spawn(executor, std::move(task), [done](std::exception_ptr e, T value) {
            if (e) done->set_exception(e);
            else done->set_value(std::move(value));
        });
    }
    return answer.get();
}

}  // namespace orvane::messaging
