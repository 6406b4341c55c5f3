#include "orvane/messaging/blocking_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"

namespace orvane::messaging {

namespace {

constexpr int kBlockingThreads = 8;

using Job = std::move_only_function<void()>;

}  // namespace

// Threads start with the first job. A stop drops the queued jobs (their
// callers hear "none"), lets the running ones finish and joins the threads.
struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable ended;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    int running = 0;
    bool stopped = false;

    void start_locked() {
        for (int i = 0; i < kBlockingThreads; ++i) {
            try {
                threads.emplace_back([this] { work(); });
                ++running;
            } catch (const std::system_error&) {
                break;  // the threads that did start serve the queue
            }
        }
    }

    void work() {
        pthread_setname_np(pthread_self(), "ostrel-blocking");
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [this] { return stopped || !queue.empty(); });
                if (stopped) {
                    --running;
                    ended.notify_all();
                    return;
                }
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();
        }
    }
};

namespace {

// The registered pool, held by the free functions while they use it, so that
// it cannot go in between. Constant-initialised and trivially destroyed: late
// callers (a detached thread, a static destructor) still find it.
struct Registry {
    std::mutex mutex;
    BlockingPool* registered = nullptr;
};
constinit Registry g_registry;

}  // namespace

BlockingPool::BlockingPool() : state_(std::make_unique<State>()) {
    std::lock_guard lock(g_registry.mutex);
    if (!g_registry.registered) g_registry.registered = this;
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard lock(g_registry.mutex);
        if (g_registry.registered == this) g_registry.registered = nullptr;
    }
    stop(std::nullopt);
}

void BlockingPool::post(Job job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) return;  // dropped, after the lock
    if (state_->threads.empty()) state_->start_locked();
    state_->queue.push_back(std::move(job));
    lock.unlock();
    state_->ready.notify_one();
}

bool BlockingPool::stopping() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
}

bool BlockingPool::stop(std::optional<std::chrono::milliseconds> grace) {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        dropped.swap(state_->queue);
    }
    state_->ready.notify_all();
    dropped.clear();
    std::unique_lock lock(state_->mutex);
    const auto ended = [this] { return state_->running == 0; };
    if (grace) {
        if (!state_->ended.wait_for(lock, *grace, ended)) return false;
    } else {
        state_->ended.wait(lock, ended);
    }
    auto threads = std::move(state_->threads);
    lock.unlock();
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
    return true;
}

void post_blocking(std::move_only_function<void()> job) {
    std::unique_lock lock(g_registry.mutex);
    if (g_registry.registered) {
        g_registry.registered->post(std::move(job));
        return;
    }
    lock.unlock();
    // Dropped after the lock: its captures may post again.
}

bool blocking_pool_stopping() {
    std::lock_guard lock(g_registry.mutex);
    return g_registry.registered ? g_registry.registered->stopping() : true;
}

asio::awaitable<bool> run_on_blocking_pool(std::move_only_function<void()> job) {
    auto [sender, receiver] = oneshot<bool>();
    // The sender goes with the task: a dropped task closes the channel.
    post_blocking([job = std::move(job), sender = std::move(sender)]() mutable {
        job();
        (void)sender.send(true);
    });
    auto done = co_await async_receive(receiver, asio::use_awaitable);
    co_return done.has_value();
}

}  // namespace orvane::messaging
