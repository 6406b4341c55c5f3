#pragma once
// An Asio context run by a fixed number of named threads until it is dropped;
// then its work is released, it is stopped and its threads are joined.
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace orvane::ovapp::detail {

class ThreadedContext {
public:
    // `name`: at most 15 characters (the kernel's limit).
    ThreadedContext(int threads, std::string name) : work_(asio::make_work_guard(context_)) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, name] {
                pthread_setname_np(pthread_self(), name.c_str());
                context_.run();
            });
        }
    }
    ~ThreadedContext() {
        work_.reset();
        context_.stop();
    }
    ThreadedContext(const ThreadedContext&) = delete;
    ThreadedContext& operator=(const ThreadedContext&) = delete;

    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::jthread> threads_;
};

}  // namespace orvane::ovapp::detail
