#pragma once
// HostExecutor: the runtime's multi-threaded executor for host asynchronous
// work (not script work): a fixed set of named threads serving one
// io_context. The host installs one at start-up in a once-set slot.
//
// Threads: build/shutdown from any thread but the executor's own; the slot is
// safe for concurrent readers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace vesk {

// Why an executor could not be built; the text is the system's.
struct HostExecutorError {
    enum class Kind : std::uint8_t { ThreadFailed };
    Kind kind = Kind::ThreadFailed;
    std::string text;
    friend bool operator==(const HostExecutorError&, const HostExecutorError&) = default;
};
inline const std::string& to_string(const HostExecutorError& error) { return error.text; }

class HostExecutor {
public:
    // Starts `threads` threads (at least 1) named `name`. Fails with
    // ThreadFailed and the system's text when a thread cannot be started.
    static std::expected<std::shared_ptr<HostExecutor>, HostExecutorError> build(std::string name,
                                                                                 std::size_t threads);

    HostExecutor(const HostExecutor&) = delete;
    HostExecutor& operator=(const HostExecutor&) = delete;
    ~HostExecutor();

    asio::any_io_executor executor();
    std::size_t thread_count() const { return threads_.size(); }
    const std::string& name() const { return name_; }
    // Stops accepting work and lets queued work finish: joins the threads, or,
    // called from one of them, lets them end on their own.
    void shutdown();

private:
    // What the threads run on; each thread holds it, so it outlives an
    // executor dropped from one of its own tasks.
    struct State {
        asio::io_context io;
        std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    };

    explicit HostExecutor(std::string name);

    std::string name_;
    std::shared_ptr<State> state_;
    std::vector<std::jthread> threads_;
};

// The number of worker threads the host uses: min(processors, 4), 1 when the
// number of processors is unknown.
std::size_t default_host_executor_threads();

// Fills the slot unless it is filled. False when it was filled already (the
// offered executor is then the caller's to shut down).
bool install_host_executor(std::shared_ptr<HostExecutor> executor);
// The installed executor, or null.
std::shared_ptr<HostExecutor> host_executor();

}  // namespace vesk
