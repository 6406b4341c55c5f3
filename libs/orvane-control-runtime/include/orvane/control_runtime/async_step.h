#pragma once
// Running one asynchronous step of a control method from the synchronous
// thread that serves the request, and the time limits such steps carry.
//
// block_on_current_thread builds a single-threaded Asio context for the one
// step, runs the step on the calling thread until it completes and drops the
// context before answering; nothing outlives the call. A work guard is held
// until the step completes, so replies posted back from another thread (the
// web-view UI thread) are still awaited.
//
// Threads: any thread that does not itself drive an async runtime. A thread
// marked as one (orvane/base/thread_role.h) is answered at once with
// RuntimeThread (kRuntimeThreadRefusal) instead of blocking it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "orvane/control_runtime/method_error.h"

namespace orvane::control_runtime {

inline constexpr std::string_view kRuntimeThreadRefusal = "control methods cannot block an async runtime thread";

// Runs `body` to completion on a context of its own. Errors: RuntimeThread
// with the refusal above; StepFailed with the text of a failure to build the
// context, or "control step failed: {what}" when the step throws.
std::expected<void, MethodError> run_step_on_current_thread(std::function<asio::awaitable<void>()> body);

template <class T>
std::expected<T, MethodError> block_on_current_thread(
    std::function<asio::awaitable<std::expected<T, MethodError>>()> step) {
    std::optional<std::expected<T, MethodError>> out;
    auto ran = run_step_on_current_thread([&]() -> asio::awaitable<void> { out.emplace(co_await step()); });
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (!out) return std::unexpected(MethodError{MethodError::Kind::StepFailed, "control step ended without an answer"});
    return std::move(*out);
}

// A time limit as whole seconds and nanoseconds, so that every u64 count of
// milliseconds fits.
struct StepDuration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const StepDuration&, const StepDuration&) = default;
};

StepDuration duration_from_millis(std::uint64_t millis) noexcept;
// seconds × 1000 + nanos / 10^6, truncated (saturates at the u64 maximum).
std::uint64_t whole_millis(StepDuration d) noexcept;
// `now` + `d`, or none when the steady clock cannot represent it.
std::optional<std::chrono::steady_clock::time_point> checked_deadline(std::chrono::steady_clock::time_point now,
                                                                      StepDuration d) noexcept;

// The steady clock a waiting step reads; tests hand in their own.
using StepClock = std::function<std::chrono::steady_clock::time_point()>;
StepClock system_step_clock();

// Sleeps on the current coroutine's executor (a timer; the thread is free).
asio::awaitable<void> sleep_on_step(std::chrono::steady_clock::duration d);

}  // namespace orvane::control_runtime
