#include "orvane/control_runtime/async_step.h"

#include <exception>
#include <limits>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/base/thread_role.h"

namespace orvane::control_runtime {

std::expected<void, MethodError> run_step_on_current_thread(std::function<asio::awaitable<void>()> body) {
    // Blocking a runtime thread on a second runtime would stall the first one
    // (a tool call from a worker that evaluates on itself never returns).
    if (base::on_async_runtime_thread()) return std::unexpected(MethodError{MethodError::Kind::RuntimeThread, std::string(kRuntimeThreadRefusal)});
    try {
        asio::io_context context(1);
        auto guard = asio::make_work_guard(context);
        std::optional<std::string> failure;
        bool finished = false;
        asio::co_spawn(context, std::move(body), [&](std::exception_ptr error) {
            finished = true;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    failure = fmt::format("control step failed: {}", e.what());
                } catch (...) {
                    failure = std::string("control step failed: unknown failure");
                }
            }
            guard.reset();
        });
        context.run();
        if (!finished) return std::unexpected(MethodError{MethodError::Kind::StepFailed, "control step ended without an answer"});
        if (failure) return std::unexpected(MethodError{MethodError::Kind::StepFailed, std::move(*failure)});
        return {};
    } catch (const std::system_error& e) {
        return std::unexpected(MethodError{MethodError::Kind::StepFailed, e.what()});
    }
}

StepDuration duration_from_millis(std::uint64_t millis) noexcept {
    return {millis / 1000, static_cast<std::uint32_t>((millis % 1000) * 1'000'000)};
}

std::uint64_t whole_millis(StepDuration d) noexcept {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t fraction = d.nanos / 1'000'000;
    if (d.seconds > (kMax - fraction) / 1000) return kMax;
    return d.seconds * 1000 + fraction;
}

std::optional<std::chrono::steady_clock::time_point> checked_deadline(std::chrono::steady_clock::time_point now,
                                                                      StepDuration d) noexcept {
    using Clock = std::chrono::steady_clock;
    using Rep = Clock::duration::rep;
    constexpr Rep kMax = std::numeric_limits<Rep>::max();
    const auto ticks_per_second = static_cast<std::uint64_t>(Clock::period::den / Clock::period::num);
    const Rep base = now.time_since_epoch().count();
    if (base < 0 || d.seconds > static_cast<std::uint64_t>(kMax) / ticks_per_second) return std::nullopt;
    const auto whole = static_cast<Rep>(d.seconds * ticks_per_second);
    const auto part = static_cast<Rep>(static_cast<std::uint64_t>(d.nanos) * ticks_per_second / 1'000'000'000);
    if (whole > kMax - part || whole + part > kMax - base) return std::nullopt;
    return now + Clock::duration(whole + part);
}

StepClock system_step_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

asio::awaitable<void> sleep_on_step(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace orvane::control_runtime
