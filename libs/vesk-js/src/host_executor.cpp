/*
 * Runs host work on a pool of threads sharing one asio context, and keeps one executor for the
 * whole process. A work guard holds idle threads in the context until shutdown, which the
 * destructor also calls. The installed executor sits in the engine's state, and its mutex guards
 * both setting and reading it.
 */
#include "vesk/host_executor.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "engine_state.h"

namespace vesk {

HostExecutor::HostExecutor(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) {}

HostExecutor::~HostExecutor() { shutdown(); }

std::expected<std::shared_ptr<HostExecutor>, HostExecutorError> HostExecutor::build(std::string name,
                                                                                 std::size_t threads) {
    std::shared_ptr<HostExecutor> executor(new HostExecutor(std::move(name)));
    executor->state_->guard = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        executor->state_->io.get_executor());
    const auto count = std::max<std::size_t>(threads, 1);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            // Captures the shared state, not the executor, so a detached thread can still finish
            // after the executor is gone. The name is cut to 15 characters because Linux refuses
            // longer ones.
            executor->threads_.emplace_back([state = executor->state_, name = executor->name_.substr(0, 15)] {
                pthread_setname_np(pthread_self(), name.c_str());
                state->io.run();
            });
        }
    } catch (const std::system_error& error) {
        executor->shutdown();
        return std::unexpected(HostExecutorError{HostExecutorError::Kind::ThreadFailed, error.what()});
    }
    return executor;
}

asio::any_io_executor HostExecutor::executor() { return state_->io.get_executor(); }

void HostExecutor::shutdown() {
    // Goes first: with the guard in place the threads would never leave run, and the joins below
    // would hang. Work already queued still runs.
    state_->guard.reset();
    const auto self = std::this_thread::get_id();
    // A task of this executor cannot wait for the threads: the one running it
    // is among them, and the others keep serving until it returns.
    const bool from_own_thread =
        std::any_of(threads_.begin(), threads_.end(), [self](const std::jthread& t) { return t.get_id() == self; });
    for (auto& thread : threads_) {
        if (!thread.joinable()) continue;
        if (from_own_thread) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    threads_.clear();
}

std::size_t default_host_executor_threads() {
    const auto processors = std::thread::hardware_concurrency();
    // Unknown counts as one processor; otherwise 2 give 2 threads and 16 give 4.
    return processors == 0 ? 1 : std::min<std::size_t>(processors, 4);
}

bool install_host_executor(std::shared_ptr<HostExecutor> executor) {
    const detail::EngineRef engine;
    std::lock_guard lock(engine->host_executor.mutex);
    // The first executor installed stays; later calls change nothing.
    if (engine->host_executor.executor) return false;
    engine->host_executor.executor = std::move(executor);
    return true;
}

std::shared_ptr<HostExecutor> host_executor() {
    const detail::EngineRef engine;
    std::lock_guard lock(engine->host_executor.mutex);
    return engine->host_executor.executor;
}

}  // namespace vesk
