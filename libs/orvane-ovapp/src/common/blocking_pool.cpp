#include "common/blocking_pool.h"

#include <asio/post.hpp>

#include "common/threaded_context.h"

namespace orvane::ovapp::detail {
namespace {

constexpr int kBlockingThreads = 8;

std::atomic<bool> g_stopping{false};

class BlockingPool {
public:
    ~BlockingPool() { g_stopping.store(true); }
    void post(std::move_only_function<void()> job) {
        asio::post(threads_.context(), [job = std::move(job)]() mutable { job(); });
    }

private:
    ThreadedContext threads_{kBlockingThreads, "ovapp-blocking"};
};

BlockingPool& pool() {
    static BlockingPool instance;
    return instance;
}

}  // namespace

void post_blocking(std::move_only_function<void()> job) { pool().post(std::move(job)); }

bool blocking_pool_stopping() { return g_stopping.load(); }

}  // namespace orvane::ovapp::detail
