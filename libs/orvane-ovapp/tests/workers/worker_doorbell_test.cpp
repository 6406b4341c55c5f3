// A worker's wait at its doorbell: what other threads send while it waits.
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "appservice/worker_channel.h"
#include "appservice/worker_doorbell.h"

namespace orvane::ovapp::appservice::testing {
namespace {

asio::awaitable<void> take_all(WorkerDoorbell& bell, WorkerQueueReceiver& receiver, std::vector<int>& taken,
                               std::optional<messaging::RecvError>& end) {
    for (;;) {
        auto item = co_await bell.receive(receiver);
        if (!item) {
            end = item.error();
            co_return;
        }
        const int* value = unbox_value<int>(*item);
        taken.push_back(value ? *value : -1);
    }
}

TEST(WorkerDoorbellTest, WhatOtherThreadsSendWhileTheWorkerWaitsComesOnceEachInOrderThenTheEnd) {
    asio::io_context io;
    auto bell = WorkerDoorbell::open(io);
    ASSERT_TRUE(bell);
    // A small queue: the sender waits for room, and the worker for the next value, again and again.
    auto [sender, receiver] = worker_queue(2);
    constexpr int kValues = 500;
    std::thread sending([s = std::move(sender)]() mutable {
        for (int i = 0; i < kValues; ++i) ASSERT_TRUE(s.send(box_value(i)));
    });
    std::vector<int> taken;
    std::optional<messaging::RecvError> end;
    asio::co_spawn(io, take_all(*bell, receiver, taken, end), asio::detached);
    io.run();  // returns once the task has seen the end: a wait at the bell is work of the loop
    sending.join();
    ASSERT_EQ(taken.size(), std::size_t(kValues));
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(taken[i], i);
    EXPECT_EQ(end, messaging::RecvError::Closed) << "every sender is gone";
}

TEST(WorkerDoorbellTest, AValueSentAfterTheWaitingLoopWentIsFreedWithTheQueue) {
    auto [sender, receiver] = worker_queue(2);
    std::vector<int> taken;
    std::optional<messaging::RecvError> end;
    {
        asio::io_context io;
        auto bell = WorkerDoorbell::open(io);
        ASSERT_TRUE(bell);
        asio::co_spawn(io, take_all(*bell, receiver, taken, end), asio::detached);
        io.poll();  // the task now waits at the bell
        ASSERT_TRUE(taken.empty());
    }  // the loop, its task and its end of the bell go while the sender's waker is still armed
    // The late ring goes to the bell's own descriptor, and the value with the sender's side.
    std::thread late([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send(box_value(7))); });
    late.join();
    EXPECT_TRUE(taken.empty());
    EXPECT_FALSE(end);
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
