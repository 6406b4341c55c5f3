#pragma once
// The pool for blocking work (transfers, hashing, extraction, key derivation),
// so that none of it runs on an async runtime's or a UI thread: eight threads
// named "ostrel-blocking", started with the first job and joined by the stop.
//
// The host builds one BlockingPool, which registers itself, and the free
// functions below use the registered pool. With none registered (a
// command-line run, a caller after the host's end) jobs are dropped, as by a
// stopped pool: an awaiting caller hears "none".
//
// Threads: every member may be called from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

namespace orvane::messaging {

class BlockingPool {
public:
    // Registers itself unless another pool is registered already.
    BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Unregisters, then stops without a limit.
    ~BlockingPool();

    // Queues `job`; dropped once the pool is stopping.
    void post(std::move_only_function<void()> job);

    // True once the stop began: long jobs end early.
    bool stopping() const;

    // Queued jobs are dropped (their awaiting callers get none), running ones
    // get `grace` to return and the threads are joined. False when a job
    // outlasted the grace (its thread is left running, and the pool must then
    // not be destroyed); later calls wait for the stop under way, or return at
    // once when it is done.
    bool stop(std::optional<std::chrono::milliseconds> grace);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Queues `job` on the registered pool (see above).
void post_blocking(std::move_only_function<void()> job);

// True once the registered pool is stopping, or with none registered: long
// jobs stop early.
bool blocking_pool_stopping();

// Runs `job` on the pool and resumes the caller on its own executor: true once
// it ran, false when it was dropped without running or the wait was cancelled.
// Compiled once, so that a result type does not compile the channel's awaited
// receive again in every source that waits for the pool.
asio::awaitable<bool> run_on_blocking_pool(std::move_only_function<void()> job);

// Runs `job` on the pool and resumes the caller on its own executor with the
// result; none when the job was dropped without running.
template <class R>
asio::awaitable<std::optional<R>> on_blocking_pool(std::move_only_function<R()> job) {
    // Shared: a cancelled wait leaves the job to finish into it.
    auto result = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> task = [job = std::move(job), result]() mutable { result->emplace(job()); };
    if (!co_await run_on_blocking_pool(std::move(task))) co_return std::nullopt;
    co_return std::move(*result);
}

}  // namespace orvane::messaging
