#include "orvane/windows/message_loop.h"

#include <signal.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "message_queue.h"

namespace orvane::windows {
namespace {

TEST(MessageQueue, RunsTasksInOrderUntilQuitAndKeepsWhatFollows) {
    detail::MessageQueue queue;
    std::string trace;
    queue.post([&] { trace += "a"; });
    queue.post([&] { trace += "b"; });
    queue.post_quit(3);
    queue.post([&] { trace += "c"; });
    queue.post_quit(4);

    EXPECT_EQ(queue.run(), 3);
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(queue.run(), 4);
    EXPECT_EQ(trace, "abc");
}

TEST(MessageQueue, BlocksUntilAnotherThreadPosts) {
    detail::MessageQueue queue;
    std::thread::id ran_on;
    std::jthread poster([&] {
        queue.post([&] { ran_on = std::this_thread::get_id(); });
        queue.post_quit(9);
    });
    EXPECT_EQ(queue.run(), 9);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MessageQueue, AThrowingTaskEndsTheRun) {
    detail::MessageQueue queue;
    queue.post([] { throw std::runtime_error("boom"); });
    EXPECT_THROW(queue.run(), std::runtime_error);
}

TEST(MessageLoop, QuitSignalsEndTheLoopWithZero) {
    prepare_message_queue();
    for (int signo : {SIGTERM, SIGINT}) {
        bool ran = false;
        post_main_thread_task([&] { ran = true; });
        ASSERT_EQ(::raise(signo), 0);
        EXPECT_EQ(run_message_loop(), 0) << signo;
        EXPECT_TRUE(ran);
    }
    post_quit_message(5);
    EXPECT_EQ(run_message_loop(), 5);
}

}  // namespace
}  // namespace orvane::windows
