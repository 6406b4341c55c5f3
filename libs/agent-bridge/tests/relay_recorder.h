#pragma once
// What an MCP relay handed to its sink, in order, waited for by a test.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "ostrel/agent/mcp_relay.h"

namespace ostrel::agent {

class RelayRecorder {
public:
    McpRelay::Sink sink() {
        return [this](McpRelayItem item) {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            changed_.notify_all();
        };
    }
    // The next item, waited for.
    McpRelayItem next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !items_.empty(); });
        return take();
    }
    // The next item, or none when `patience` passes without one.
    std::optional<McpRelayItem> next_within(std::chrono::steady_clock::duration patience) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, patience, [this] { return !items_.empty(); })) return std::nullopt;
        return take();
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    McpRelayItem take() {
        McpRelayItem item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<McpRelayItem> items_;
};

}  // namespace ostrel::agent
