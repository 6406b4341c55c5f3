#include "vesk/host_executor.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace vesk {

HostExecutor::HostExecutor(std::string name) : name_(std::move(name)) {}

HostExecutor::~HostExecutor() { shutdown(); }

std::expected<std::shared_ptr<HostExecutor>, std::string> HostExecutor::build(std::string name, std::size_t threads) {
    std::shared_ptr<HostExecutor> executor(new HostExecutor(std::move(name)));
    executor->guard_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        executor->io_.get_executor());
    const auto count = std::max<std::size_t>(threads, 1);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            executor->threads_.emplace_back([raw = executor.get()] {
                pthread_setname_np(pthread_self(), raw->name_.substr(0, 15).c_str());
                raw->io_.run();
            });
        }
    } catch (const std::system_error& error) {
        executor->shutdown();
        return std::unexpected(std::string(error.what()));
    }
    return executor;
}

asio::any_io_executor HostExecutor::executor() { return io_.get_executor(); }

void HostExecutor::shutdown() {
    guard_.reset();
    for (auto& thread : threads_) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    threads_.clear();
}

std::size_t default_host_executor_threads() {
    const auto processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : std::min<std::size_t>(processors, 4);
}

namespace {
struct Slot {
    std::mutex mutex;
    std::shared_ptr<HostExecutor> value;
};
Slot& slot() {
    static auto* instance = new Slot;  // used until exit by detached work
    return *instance;
}
}  // namespace

bool install_host_executor(std::shared_ptr<HostExecutor> executor) {
    std::lock_guard lock(slot().mutex);
    if (slot().value) return false;
    slot().value = std::move(executor);
    return true;
}

std::shared_ptr<HostExecutor> host_executor() {
    std::lock_guard lock(slot().mutex);
    return slot().value;
}

}  // namespace vesk
