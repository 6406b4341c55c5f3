#pragma once
// Posting work back onto a worker's event loop from any thread, safely after
// the worker's runtime is gone (the post is then refused).
#include <functional>
#include <memory>
#include <mutex>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <vesk/runtime.h>

namespace orvane::ovapp::appservice {

class LoopMailbox {
public:
    explicit LoopMailbox(asio::io_context& io) : io_(&io) {}

    // Queues `task` on the loop; false (task dropped here) when the runtime
    // is gone. Any thread.
    bool post(std::move_only_function<void()> task) {
        std::lock_guard lock(mutex_);
        if (!io_) return false;
        asio::post(*io_, [task = std::move(task)]() mutable { task(); });
        return true;
    }

    // Called when the runtime goes.
    void close() {
        std::lock_guard lock(mutex_);
        io_ = nullptr;
    }

private:
    std::mutex mutex_;
    asio::io_context* io_;
};

// The runtime's mailbox, created on first use. Runtime thread only.
std::shared_ptr<LoopMailbox> loop_mailbox(vesk::Runtime& runtime);

}  // namespace orvane::ovapp::appservice
