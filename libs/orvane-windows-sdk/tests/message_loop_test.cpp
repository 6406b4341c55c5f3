#include "orvane/windows/message_loop.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>
#include <ostrel/winsys/window_system.h>

#include "orvane/platform/host_exit.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// The test's main thread is the host's main thread here.
TEST(MessageLoop, QuitsAndTheirCodes) {
    prepare_message_queue();
    for (int signo : {SIGTERM, SIGINT}) {
        bool ran = false;
        ASSERT_TRUE(post_main_thread_task([&] { ran = true; }));
        ASSERT_EQ(::raise(signo), 0);
        EXPECT_EQ(run_message_loop(), 0) << signo;
        EXPECT_TRUE(ran);
    }
    // A quit posted by another thread with its own code ends the loop with it.
    std::jthread([] { post_quit_message(7); }).join();
    EXPECT_EQ(run_message_loop(), 7);
    // The platform's exit request always gives 0.
    std::jthread([] { (void)platform::request_host_exit({}); }).join();
    EXPECT_EQ(run_message_loop(), 0);
}

TEST(MessageLoop, TasksRunOnTheMainThreadInOrder) {
    prepare_message_queue();
    std::string trace;
    std::thread::id ran_on;
    std::jthread([&] {
        post_main_thread_task([&] { trace += "a"; });
        post_main_thread_task([&] {
            trace += "b";
            ran_on = std::this_thread::get_id();
            quit_host_app();
        });
    }).join();
    EXPECT_EQ(run_message_loop(), 0);
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane::windows
