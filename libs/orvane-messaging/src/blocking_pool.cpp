#include "orvane/messaging/blocking_pool.h"

#include <pthread.h>

#include <atomic>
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

std::atomic<bool> g_stopping{false};

using Job = std::move_only_function<void()>;

// Threads start with the first job. A stop drops the queued jobs (their
// callers hear "none"), lets the running ones finish and joins the threads.
class BlockingPool {
public:
    void post(Job job) {
        std::unique_lock lock(mutex_);
        if (stopped_) return;  // dropped, after the lock
        if (threads_.empty()) start_locked();
        queue_.push_back(std::move(job));
        lock.unlock();
        ready_.notify_one();
    }

    bool stop(std::optional<std::chrono::milliseconds> grace) {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            g_stopping.store(true);
            stopped_ = true;
            dropped.swap(queue_);
        }
        ready_.notify_all();
        dropped.clear();
        std::unique_lock lock(mutex_);
        const auto ended = [this] { return running_ == 0; };
        if (grace) {
            if (!ended_.wait_for(lock, *grace, ended)) return false;
        } else {
            ended_.wait(lock, ended);
        }
        auto threads = std::move(threads_);
        lock.unlock();
        for (auto& thread : threads)
            if (thread.joinable()) thread.join();
        return true;
    }

private:
    void start_locked() {
        for (int i = 0; i < kBlockingThreads; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
                ++running_;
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
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
                if (stopped_) {
                    --running_;
                    ended_.notify_all();
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable ended_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    int running_ = 0;
    bool stopped_ = false;
};

// Never destroyed: a late caller (a static destructor, a detached thread)
// finds a stopped pool that drops its job instead of a destroyed one.
BlockingPool& pool() {
    static auto* instance = new BlockingPool;
    // A process that never stopped the pool stops it here, during static
    // destruction, as the pool's own destructor once did.
    static const struct StopAtExit {
        ~StopAtExit() { instance->stop(std::nullopt); }
    } stop_at_exit;
    return *instance;
}

}  // namespace

void post_blocking(std::move_only_function<void()> job) { pool().post(std::move(job)); }

bool blocking_pool_stopping() { return g_stopping.load(); }

bool stop_blocking_pool(std::chrono::milliseconds grace) { return pool().stop(grace); }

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
