#include "orvane/host/cli_thread.h"

#include <pthread.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace orvane::host {
namespace {

TEST(CliThread, RunsNamedWithAnEightMebibyteStack) {
    std::string name;
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    const auto result = run_on_cli_thread([&]() -> std::optional<std::int32_t> {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(name, "cli");
    EXPECT_GE(stack, kCliThreadStackSize);
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(run_on_cli_thread([] { return std::optional<std::int32_t>(); }), std::nullopt);
}

TEST(CliThread, APanicIsPrintedOnTheThreadAndRaisedAgainForTheCaller) {
    ::testing::internal::CaptureStderr();
    try {
        run_on_cli_thread([]() -> std::optional<std::int32_t> { throw std::logic_error("bad command table"); });
        ADD_FAILURE() << "no panic";
    } catch (const CliThreadPanicked& p) {
        try {
            std::rethrow_exception(p.original());
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "bad command table");
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "thread 'cli' panicked: bad command table\n");
}

}  // namespace
}  // namespace orvane::host
