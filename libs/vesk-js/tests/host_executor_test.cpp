/*
 * Checks that a host executor runs posted work on threads bearing its name, that a second install
 * is turned down while the first stands, and that a task may drop the last reference. Results
 * reach the test thread through promises, whose futures block until a pool thread has set them.
 */
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <pthread.h>

#include <future>
#include <memory>

#include <asio/post.hpp>

#include "vesk/engine.h"
#include "vesk/host_executor.h"

TEST(HostExecutor, RunsWorkOnNamedThreadsAndFirstInstallWinsUntilItsEngineGoes) {
    auto engine = std::make_unique<vesk::Engine>();
    auto built = vesk::HostExecutor::build("orvane", 2);
    ASSERT_TRUE(built) << to_string(built.error());
    EXPECT_EQ((*built)->thread_count(), 2u);

    std::promise<std::string> name;
    asio::post((*built)->executor(), [&name] {
        // Linux thread names hold at most 15 characters and a terminating zero, which is just what
        // 16 bytes leave room for.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    EXPECT_EQ(name.get_future().get(), "orvane");

    EXPECT_TRUE(vesk::install_host_executor(*built));
    auto second = vesk::HostExecutor::build("orvane", 1);
    ASSERT_TRUE(second);
    EXPECT_FALSE(vesk::install_host_executor(*second));
    (*second)->shutdown();
    EXPECT_EQ(vesk::host_executor(), *built);
    engine.reset();
    // The one reference left is built itself, so neither the engine nor the install slot may still
    // hold another.
    EXPECT_EQ(built->use_count(), 1) << "the engine lets go of the executor it held";
    EXPECT_EQ(vesk::host_executor(), nullptr);

    const auto threads = vesk::default_host_executor_threads();
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 4u);
}

TEST(HostExecutor, ATaskMayDropTheLastReference) {
    auto built = vesk::HostExecutor::build("orvane-drop", 2);
    ASSERT_TRUE(built) << to_string(built.error());
    std::promise<void> posted, dropped;
    auto executor = (*built)->executor();
    asio::post(executor, [owner = std::move(*built), posted = posted.get_future(), &dropped]() mutable {
        // Not before post() has returned: the executor's loop goes with the
        // last reference, and post() may still be waking a thread on it.
        posted.wait();
        owner.reset();  // shuts down from one of its own threads
        dropped.set_value();
    });
    posted.set_value();
    // The wait is bounded, so a shutdown that blocks on its own thread fails here instead of
    // hanging.
    EXPECT_EQ(dropped.get_future().wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
}
