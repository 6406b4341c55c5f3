#include "orvane/messaging/blocking_pool.h"

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace orvane::messaging {
namespace {

constexpr int kBlockingThreads = 8;

std::atomic<bool> g_stopping{false};

class BlockingPool {
public:
    BlockingPool() : work_(asio::make_work_guard(context_)) {
        for (int i = 0; i < kBlockingThreads; ++i) {
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "ostrel-blocking");
                context_.run();
            });
        }
    }
    ~BlockingPool() {
        g_stopping.store(true);
        work_.reset();
        context_.stop();
    }
    void post(std::move_only_function<void()> job) {
        asio::post(context_, [job = std::move(job)]() mutable { job(); });
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::jthread> threads_;
};

BlockingPool& pool() {
    static BlockingPool instance;
    return instance;
}

}  // namespace

void post_blocking(std::move_only_function<void()> job) { pool().post(std::move(job)); }

bool blocking_pool_stopping() { return g_stopping.load(); }

}  // namespace orvane::messaging
