// Running one asynchronous step on the calling thread, and the step limits.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane/base/thread_role.h"
#include "orvane/control_runtime/async_step.h"

namespace orvane::control_runtime {
namespace {

using namespace std::chrono_literals;
using Text = std::expected<std::string, MethodError>;
using Kind = MethodError::Kind;

// Completes with "late" from another thread, as a web-view reply does: no
// Asio operation of the step's context is pending meanwhile.
asio::awaitable<Text> answered_from_another_thread() {
    // The handler built here is what resumes this coroutine, and calling it with a string makes
    // that string the value of the co_await.
    auto answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::string)>(
        [](auto handler) {
            // The handler is move-only, so both lambdas take it by move and are mutable to hand it
            // on. The 20 ms sleep gives the caller time to run out of ready work, so a runner that
            // returned at that point would miss the reply.
            std::thread([handler = std::move(handler)]() mutable {
                std::this_thread::sleep_for(20ms);
                // The executor has to be read before the next line moves the handler away. Posting
                // to it resumes the coroutine on the step's own context instead of on this
                // detached thread.
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)("late"); });
            }).detach();
        },
        asio::use_awaitable);
    co_return answer;
}

TEST(AsyncStep, RunsTheStepToItsAnswerOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    auto out = block_on_current_thread<std::string>([&]() -> asio::awaitable<Text> {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        co_await sleep_on_step(1ms);
        co_return std::string("done");
    });
    EXPECT_EQ(out, Text("done"));
    auto refused = block_on_current_thread<std::string>([]() -> asio::awaitable<Text> {
        co_return std::unexpected(MethodError{Kind::NotFound, "its own text"});
    });
    EXPECT_EQ(refused, Text(std::unexpected(MethodError{Kind::NotFound, "its own text"})));
    // A reply posted back from elsewhere is still awaited.
    EXPECT_EQ(block_on_current_thread<std::string>(&answered_from_another_thread), Text("late"));
    // The co_return after the throw is never reached, but it makes this lambda a coroutine.
    // Without it the exception would leave the plain call, before there was an awaitable to run.
    auto thrown = block_on_current_thread<std::string>([]() -> asio::awaitable<Text> {
        throw std::runtime_error("boom");
        co_return std::string();
    });
    EXPECT_EQ(thrown, Text(std::unexpected(MethodError{Kind::StepFailed, "control step failed: boom"})));
}

TEST(AsyncStep, ARuntimeThreadIsAnsweredAtOnceInsteadOfBlocked) {
    // A default Text holds an empty string, which is a value, so the comparison below can match
    // only if the refusal was really assigned.
    Text out;
    bool ran = false;
    std::thread worker([&] {
        // The mark goes on a thread of its own because the other tests block on the main thread,
        // which must stay unmarked.
        base::mark_async_runtime_thread();
        out = block_on_current_thread<std::string>([&]() -> asio::awaitable<Text> {
            ran = true;
            co_return std::string("ran");
        });
    });
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(out, Text(std::unexpected(MethodError{Kind::RuntimeThread, std::string(kRuntimeThreadRefusal)})));
    EXPECT_FALSE(base::on_async_runtime_thread());  // the mark is the worker's own
}

TEST(AsyncStep, LimitsFromAnyU64NeverWrap) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(duration_from_millis(1500), (StepDuration{1, 500'000'000}));
    EXPECT_EQ(whole_millis(duration_from_millis(1500)), 1500u);
    EXPECT_EQ(whole_millis(duration_from_millis(kMax)), kMax);
    // Here the seconds times 1000 no longer fit in 64 bits, so the result stops at the maximum.
    // The line before fits exactly: the maximum splits into 18446744073709551 s and 615 ms and
    // comes back whole.
    EXPECT_EQ(whole_millis(StepDuration{kMax, 999'999'999}), kMax);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(checked_deadline(now, duration_from_millis(1500)), now + 1500ms);
    EXPECT_EQ(checked_deadline(now, duration_from_millis(0)), now);
    EXPECT_EQ(checked_deadline(now, duration_from_millis(kMax)), std::nullopt);
    // Just past what the clock holds from here.
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    // The cast drops the fraction, so the real room lies between room_seconds and room_seconds +
    // 1. One second less therefore fits, and one more does not.
    const auto room_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(room).count());
    EXPECT_TRUE(checked_deadline(now, StepDuration{room_seconds - 1, 0}));
    EXPECT_EQ(checked_deadline(now, StepDuration{room_seconds + 1, 0}), std::nullopt);
}

}  // namespace
}  // namespace orvane::control_runtime
