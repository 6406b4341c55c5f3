#pragma once
// The thread on which `main` runs the command-line pass.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace orvane::host {

inline constexpr std::size_t kCliThreadStackSize = 8 * 1024 * 1024;  // commands parse and recurse deeply
inline constexpr const char* kCliThreadName = "cli";

// Thrown by run_on_cli_thread when `body` panicked on the thread. The panic's
// message was printed there already; the caller only ends the process (101).
class CliThreadPanicked : public std::exception {
public:
    explicit CliThreadPanicked(std::exception_ptr original) : original_(std::move(original)) {}
    const char* what() const noexcept override { return "the command-line thread panicked"; }
    const std::exception_ptr& original() const noexcept { return original_; }

private:
    std::exception_ptr original_;
};

// Runs `body` on a new thread named "cli" with a stack of kCliThreadStackSize
// bytes, waits for it, and returns what it returned.
//
// Failures (both end the process with 101 when they reach `main`):
//  - the thread cannot be created: std::system_error "spawn the command-line
//    thread: {system error}";
//  - `body` throws: the thread prints "thread 'cli' panicked: {message}" on
//    standard error, and the caller gets CliThreadPanicked once the thread ended.
std::optional<std::int32_t> run_on_cli_thread(std::function<std::optional<std::int32_t>()> body);

// Prints "thread '{thread}' panicked: {message}" for the exception in flight
// (`failure`) on standard error.
void print_panic(const char* thread, const std::exception_ptr& failure) noexcept;

}  // namespace orvane::host
