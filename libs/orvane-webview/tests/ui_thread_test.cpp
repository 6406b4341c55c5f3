#include <orvane/webview/ui_thread.h>

#include <orvane/webview/testing/webview_fixture.h>

#include "ui_thread_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::on_ui;

TEST(UiThread, RunsTasksInOrderWithOneWakeFromThePosters) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> blocked;
    run_on_ui_thread([&blocked, released] {
        blocked.set_value();
        released.wait();
    });
    blocked.get_future().wait();

    std::mutex m;
    std::vector<int> order;
    const auto wakes_before = ui_wakes_posted_for_testing();
    for (int i = 0; i < 10; ++i)
        run_on_ui_thread([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        });
    // The first post signalled a wake (unless a late task of an earlier test left
    // one outstanding); the other nine found one outstanding.
    EXPECT_LE(ui_wakes_posted_for_testing() - wakes_before, 1u);
    release.set_value();
    on_ui([] {});  // everything before this has run
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(UiThread, IdentifiesOnlyItselfAndCarriesItsShortName) {
    EXPECT_FALSE(on_webview_ui_thread());
    EXPECT_TRUE(on_ui([] { return on_webview_ui_thread(); }));
    const std::string name = on_ui([] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        return std::string(buf);
    });
    EXPECT_EQ(name, "ov-webview-ui");
}

TEST(UiThread, TaskPostedFromTheUiThreadRunsLaterNotInside) {
    std::vector<std::string> steps;
    on_ui([&] {
        run_on_ui_thread([&] { steps.push_back("posted"); });
        steps.push_back("after post");
    });
    on_ui([] {});
    EXPECT_EQ(steps, (std::vector<std::string>{"after post", "posted"}));
}

TEST(UiThread, PanickingTaskDoesNotStopLaterTasks) {
    run_on_ui_thread([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(on_ui([] { return 42; }), 42);
}

TEST(UiThread, TimerTasksDueTogetherRunInSchedulingOrder) {
    std::promise<std::vector<int>> done;
    auto result = done.get_future();
    auto order = std::make_shared<std::vector<int>>();
    on_ui([&] {
        const auto due = Clock::now() + 20ms;
        schedule_ui_timer_task(due, [order] { order->push_back(1); });
        schedule_ui_timer_task(due, [order] { order->push_back(2); });
        schedule_ui_timer_task(due + 10ms, [order, &done] {
            order->push_back(3);
            done.set_value(*order);
        });
    });
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<int>{1, 2, 3}));
}

TEST(UiThread, TimerRearmsForTheEarliestDeadlineAndDisarmsWhenEmpty) {
    std::promise<void> ran;
    auto armed = on_ui([&] {
        schedule_ui_timer_task(Clock::now() + 60ms, [&] { ran.set_value(); });
        return ui_timer_armed_delay_for_testing();
    });
    ASSERT_TRUE(armed.has_value());
    EXPECT_LE(*armed, 60u);
    EXPECT_GE(*armed, 1u);
    ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(on_ui([] { return ui_timer_armed_delay_for_testing(); }).has_value());
}

TEST(UiThread, WorkDoneElsewhereWakesOnlyAWaitInProgress) {
    on_ui([] {});
    const auto before = ui_wakes_posted_for_testing();
    wake_ui_thread_waits();
    EXPECT_EQ(ui_wakes_posted_for_testing(), before) << "no wait, no wake";

    // The wait's pump returns on the wake, whether it came before or during the
    // pump; without it the pump would sleep out its whole time and say false.
    std::atomic<bool> done{false};
    const bool woken = on_ui([&] {
        const UiThreadWait waiting;
        std::jthread other([&] {
            done = true;
            wake_ui_thread_waits();
        });
        return pump_ui_once(std::chrono::duration_cast<std::chrono::milliseconds>(30s));
    });
    EXPECT_TRUE(woken);
    EXPECT_TRUE(done);
}

// A wake handled without a sleep leaves the wake descriptor readable; a later
// pump must still wait for an event of its own.
TEST(UiThread, APumpWaitsPastAStaleWakeForItsEvent) {
    std::atomic<bool> done{false};
    const bool woken = on_ui([&] {
        run_on_ui_thread([] {});
        if (!pump_ui_once(std::chrono::milliseconds(0))) return false;  // handled, descriptor still readable
        const UiThreadWait waiting;
        std::jthread other([&] {
            std::this_thread::sleep_for(50ms);
            done = true;
            wake_ui_thread_waits();
        });
        return pump_ui_once(std::chrono::duration_cast<std::chrono::milliseconds>(30s)) && done.load();
    });
    EXPECT_TRUE(woken);
}

TEST(UiThread, TimerDelayIsWholeMillisecondsCappedAndAtLeastOne) {
    const auto now = Clock::now();
    EXPECT_EQ(ui_timer_delay_ms(now - 5s, now), 1u);
    EXPECT_EQ(ui_timer_delay_ms(now, now), 1u);
    EXPECT_EQ(ui_timer_delay_ms(now + 500us, now), 1u);
    EXPECT_EQ(ui_timer_delay_ms(now + 2700us, now), 2u);
    EXPECT_EQ(ui_timer_delay_ms(now + std::chrono::hours(24 * 60), now), 4'294'967'295u);
}

}  // namespace
}  // namespace orvane::webview
