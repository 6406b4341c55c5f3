#pragma once
// A thread pool that lives until the process ends.
#include <cstddef>
#include <memory>
#include <vector>

#include <asio/thread_pool.hpp>

namespace ostrel::testing {

// A new pool of `threads` threads, never destroyed. For tests whose waits are
// resumed from the shared blocking pool: the pool thread that posted the last
// resumption may still be inside the pool's post when join() returns, so the
// pool must not be destroyed under it.
inline asio::thread_pool& kept_thread_pool(std::size_t threads) {
    static auto* kept = new std::vector<std::unique_ptr<asio::thread_pool>>();  // leaked: see above
    return *kept->emplace_back(std::make_unique<asio::thread_pool>(threads));
}

}  // namespace ostrel::testing
