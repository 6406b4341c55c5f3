/*
 * Keeps the one executor that callers in this process share for asynchronous work. It is either
 * installed from outside or taken from a small built-in pool started on first demand, and
 * whichever comes first stays. An executor of one's own therefore has to be installed before
 * shared_runtime is first called; afterwards it is refused.
 */
#include "orvane/ovapp/async_runtime.h"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "log_line.h"

namespace orvane::ovapp {
namespace {

constexpr int kBuiltinThreads = 2;

// Runs until the process ends; the threads are joined at static destruction.
class BuiltinRuntime {
public:
    // The guard keeps run() from returning while no work is queued.
    BuiltinRuntime() : work_(asio::make_work_guard(context_)) {
        for (int i = 0; i < kBuiltinThreads; ++i) {
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "ovapp-async");
                context_.run();
            });
        }
    }
    ~BuiltinRuntime() {
        work_.reset();
        context_.stop();
    }
    asio::any_io_executor executor() { return context_.get_executor(); }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    // Declared last so that it is destroyed first, joining the threads while their context still
    // exists.
    std::vector<std::jthread> threads_;
};

struct Slot {
    std::mutex mutex;
    std::optional<asio::any_io_executor> installed;
    std::unique_ptr<BuiltinRuntime> builtin;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

bool install_shared_runtime(asio::any_io_executor executor) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.installed) {
        detail::log_message(log::Level::Warn, {}, "shared async runtime already installed; ignoring the new one");
        return false;
    }
    s.installed = std::move(executor);
    return true;
}

asio::any_io_executor shared_runtime() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (!s.installed) {
        // Made under the lock, so two simultaneous first callers get the same pool.
        s.builtin = std::make_unique<BuiltinRuntime>();
        s.installed = s.builtin->executor();
    }
    return *s.installed;
}

}  // namespace orvane::ovapp
