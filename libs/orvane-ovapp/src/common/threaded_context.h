#pragma once
// An Asio context run by a fixed number of named threads until it is dropped;
// then its work is released, it is stopped and its threads are joined.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "orvane/base/thread_role.h"

namespace orvane::ovapp::detail {

class ThreadedContext {
public:
    // `name`: at most 15 characters (the kernel's limit).
    ThreadedContext(int threads, std::string name)
        : work_(asio::make_work_guard(context_)), count_(static_cast<std::size_t>(threads)) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name.c_str());
                base::mark_async_runtime_thread();
                context_.run();
                std::lock_guard lock(mutex_);
                ++finished_;
                finished_changed_.notify_all();
            });
        }
    }
    ~ThreadedContext() {
        work_.reset();
        context_.stop();
    }

    // Stops the context and joins its threads once their running handlers
    // return, waiting at most `grace`. Gives false when a handler outlasted it:
    // its thread is left running, detached. A later call waits only for such
    // a thread (the host stops the runtime, then its owner's end does again).
    bool stop_within(std::chrono::milliseconds grace) {
        work_.reset();
        context_.stop();
        std::unique_lock lock(mutex_);
        const bool done = finished_changed_.wait_for(lock, grace, [this] { return finished_ == count_; });
        lock.unlock();
        for (auto& thread : threads_) {
            if (done) thread.join();
            else thread.detach();
        }
        threads_.clear();
        return done;
    }
    ThreadedContext(const ThreadedContext&) = delete;
    ThreadedContext& operator=(const ThreadedContext&) = delete;

    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    // Every thread started: the list is empty once a stop has joined them or let them go.
    const std::size_t count_;
    std::size_t finished_ = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace orvane::ovapp::detail
