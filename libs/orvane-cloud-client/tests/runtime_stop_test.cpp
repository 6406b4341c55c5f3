// The host's stop of the cloud runtime's work: an operation waiting on the
// blocking pool (a token answer in flight) ends at once with "the host is
// stopping", the stop waits for it to settle, and later work is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "client/cloud_http.h"
#include "client/runtime_state.h"
#include "cloud_fakes.h"
#include "ostrel/cloud/cloud_client.h"

namespace ostrel::cloud {
namespace {

using namespace std::chrono_literals;

// A token answer that comes when the test says so.
asio::awaitable<CloudResult<int>> wait_for_answer(std::shared_ptr<std::promise<void>> asked,
                                                  std::shared_future<void> answered) {
    auto job = [asked, answered] {
        asked->set_value();
        answered.wait();
        return CloudResult<int>(7);
    };
    co_return co_await off_runtime(std::move(job), CloudResult<int>(std::unexpected(pool_stopping())));
}

// One operation as the script API runs it: its ticket held until it settled.
asio::awaitable<void> run_as_work(WorkTicket ticket, std::shared_ptr<AbortSignal> stop,
                                  asio::awaitable<CloudResult<int>> operation,
                                  std::shared_ptr<std::promise<CloudResult<int>>> settled) {
    CloudResult<int> result = std::unexpected(host_stopping_error());
    if (ticket.held()) result = co_await unless_host_stops(std::move(stop), std::move(operation));
    settled->set_value(std::move(result));
}

TEST(RuntimeStop, WorkInFlightEndsAndSettlesBeforeTheStopReturnsAndLaterWorkIsRefused) {
    auto runtime = std::make_shared<const CloudRuntime>(CloudRuntimeConfig{}, std::make_shared<testing::FakeClock>());
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::jthread loop([&io] { io.run(); });

    auto asked = std::make_shared<std::promise<void>>();
    std::promise<void> answer;
    const auto answered = answer.get_future().share();
    auto settled = std::make_shared<std::promise<CloudResult<int>>>();
    auto outcome = settled->get_future();
    asio::co_spawn(io,
                   run_as_work(WorkTicket::begin(runtime), runtime->state().work_stop,
                               wait_for_answer(asked, answered), settled),
                   asio::detached);
    ASSERT_EQ(asked->get_future().wait_for(60s), std::future_status::ready) << "the request never went out";

    // The answer is still out: the stop does not wait for it, only for the operation to settle.
    EXPECT_TRUE(runtime->stop_work(60s));
    ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready) << "the stop returned before the work settled";
    const auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ApiError::make("E_ABORT", "the host is stopping"));

    EXPECT_FALSE(WorkTicket::begin(runtime).held()) << "work begun after the stop";
    auto late = std::make_shared<std::promise<CloudResult<int>>>();
    auto late_outcome = late->get_future();
    asio::co_spawn(io, run_as_work(WorkTicket::begin(runtime), runtime->state().work_stop, wait_for_answer(
                                       std::make_shared<std::promise<void>>(), answered), late),
                   asio::detached);
    ASSERT_EQ(late_outcome.wait_for(60s), std::future_status::ready);
    const auto refused = late_outcome.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), host_stopping_error());
    EXPECT_TRUE(runtime->stop_work(0s)) << "a second stop finds nothing running";

    answer.set_value();  // the pool's job ends into nothing
    guard.reset();
    io.stop();
}

asio::awaitable<CloudResult<int>> throws_at_once() {
    throw std::runtime_error("the random source failed");
    co_return 0;
}

asio::awaitable<void> catch_thrown(std::shared_ptr<AbortSignal> stop, std::shared_ptr<std::promise<std::string>> out) {
    try {
        (void)co_await unless_host_stops(std::move(stop), throws_at_once());
        out->set_value("returned");
    } catch (const std::runtime_error& e) {
        out->set_value(e.what());
    }
}

TEST(RuntimeStop, WhatAnOperationThrowsBeforeTheStopIsThrownOn) {
    asio::io_context io;
    auto stop = std::make_shared<AbortSignal>();
    auto thrown = std::make_shared<std::promise<std::string>>();
    auto text = thrown->get_future();
    asio::co_spawn(io, catch_thrown(stop, thrown), asio::detached);
    io.run_for(60s);  // a failure that waited for the stop would hold the loop
    ASSERT_EQ(text.wait_for(0s), std::future_status::ready) << "the operation's failure waited for the stop";
    EXPECT_EQ(text.get(), "the random source failed");
}

// The host's stop reaches the runtime installed into the latest client, and
// nothing once that client has ended.
TEST(RuntimeStop, TheInstalledRuntimeIsTheRegisteredClientsUntilItEnds) {
    const auto runtime = std::make_shared<const CloudRuntime>(CloudRuntimeConfig{});
    EXPECT_FALSE(install_cloud_runtime(runtime)) << "no client to hold it";
    {
        CloudClient client;
        ASSERT_TRUE(install_cloud_runtime(runtime));
        EXPECT_FALSE(install_cloud_runtime(std::make_shared<const CloudRuntime>(CloudRuntimeConfig{})));
        {
            CloudClient second;
            const auto later = std::make_shared<const CloudRuntime>(CloudRuntimeConfig{});
            EXPECT_TRUE(second.install_runtime(later));
            EXPECT_EQ(installed_cloud_runtime(), later) << "the latest client serves";
        }
        EXPECT_EQ(installed_cloud_runtime(), runtime) << "the first serves again";
        EXPECT_TRUE(stop_installed_cloud_runtime(1s));
        EXPECT_FALSE(WorkTicket::begin(runtime).held()) << "the stop reached the installed runtime";
    }
    EXPECT_EQ(installed_cloud_runtime(), nullptr);
}

}  // namespace
}  // namespace ostrel::cloud
