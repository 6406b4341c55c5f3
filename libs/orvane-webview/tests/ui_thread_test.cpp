#include <orvane/webview/ui_thread.h>

#include <orvane/webview/testing/webview_fixture.h>

#include "ui_thread_internal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostrel/testing/eventually.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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
    ASSERT_EQ(result.wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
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
    ASSERT_EQ(ran.get_future().wait_for(ostrel::testing::kWaitLimit), std::future_status::ready);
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
        return pump_ui_once(ostrel::testing::kWaitLimit);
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
        return pump_ui_once(ostrel::testing::kWaitLimit) && done.load();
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

// The stop ends the UI thread for good, so each case runs in a process of its
// own: a scenario that returns whether every check held, naming the ones that
// did not on standard error.
class UiThreadStop : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct Checks {
    bool ok = true;
    void operator()(bool held, const char* what) {
        if (!held) std::fprintf(stderr, "failed: %s\n", what);
        ok = ok && held;
    }
};

// Whether a task was dropped unrun: its reply channel closed (by now).
bool dropped(std::future<void>& f) {
    if (f.wait_for(0s) != std::future_status::ready) return false;
    try {
        f.get();
        return false;
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
}

bool stop_during_a_nested_wait() {
    Checks check;
    std::promise<void> running;
    std::promise<void> reply;
    auto replied = reply.get_future();
    auto queued = std::make_shared<std::promise<void>>();
    auto timer = std::make_shared<std::promise<void>>();
    auto queued_result = queued->get_future();
    auto timer_result = timer->get_future();
    std::atomic<bool> task_ended{false};
    run_on_ui_thread([&] {
        running.set_value();
        // A nested wait for a reply that comes as a task after the stop began.
        while (replied.wait_for(0s) != std::future_status::ready) (void)pump_ui_once(50ms);
        // The tasks own their promises: dropping them breaks those.
        run_on_ui_thread([q = std::move(queued)] { q->set_value(); });
        schedule_ui_timer_task(ui_clock_now() + 1h, [t = std::move(timer)] { t->set_value(); });
        task_ended = true;
    });
    running.get_future().wait();

    std::promise<bool> stopped;
    auto stop_result = stopped.get_future();
    std::thread stopper([&] { stopped.set_value(stop_ui_thread(std::chrono::minutes(5))); });
    while (!ui_thread_stop_requested_for_testing()) std::this_thread::yield();
    check(run_on_ui_thread([&] { reply.set_value(); }), "a post while the task runs is taken");
    check(stop_result.get(), "the stop ends in time");
    stopper.join();
    check(task_ended, "the running task finished");
    check(dropped(queued_result), "a task queued behind it is dropped");
    check(dropped(timer_result), "a timer task is dropped");

    auto late = std::make_shared<int>(0);
    check(!run_on_ui_thread([late] {}), "a later post is refused");
    check(late.use_count() == 1, "a refused task is released at once");
    check(stop_ui_thread(1s), "a second stop finds it stopped");
    return check.ok;
}

TEST_F(UiThreadStop, TheRunningTaskEndsItsWaitThenQueuedAndTimerTasksAreDroppedAndPostsRefused) {
    EXPECT_EXIT(std::_Exit(stop_during_a_nested_wait() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The thread's kernel name among the process's threads.
bool ui_thread_listed() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "ov-webview-ui") return true;
    }
    return false;
}

bool stop_before_the_first_post() {
    Checks check;
    check(stop_ui_thread(1s), "the stop succeeds");
    check(!run_on_ui_thread([] {}), "a later post is refused");
    check(!ui_thread_listed(), "no thread was started");
    return check.ok;
}

TEST_F(UiThreadStop, BeforeTheFirstPostRefusesWithoutStartingTheThread) {
    EXPECT_EXIT(std::_Exit(stop_before_the_first_post() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A command whose drain is queued behind a running task when the stop comes:
// the stop drops that drain unrun, and the caller hears so then.
bool stop_with_a_command_queued() {
    Checks check;
    WebViewTimeLimits limits;
    limits.command_reply = 1min;
    set_webview_time_limits(limits);
    std::promise<void> release;
    std::promise<void> blocked;
    run_on_ui_thread([&blocked, released = release.get_future()] {
        blocked.set_value();
        released.wait();
    });
    blocked.get_future().wait();

    const auto queue = std::make_shared<WebViewCommandQueue>();
    std::promise<UnitResult> replied;
    auto reply = replied.get_future();
    std::thread caller([&] { replied.set_value(webview_reload(WebViewAddress{queue, 7})); });
    while (queue->size() == 0) std::this_thread::yield();
    std::thread stopper([] { (void)stop_ui_thread(std::chrono::minutes(5)); });
    while (!ui_thread_stop_requested_for_testing()) std::this_thread::yield();
    release.set_value();
    const auto r = reply.get();
    caller.join();
    stopper.join();
    // Without it the caller would wait out its minute and say it timed out.
    check(!r && r.error().text == "WebView UI thread did not reply", "the queued command hears the refusal");
    return check.ok;
}

TEST_F(UiThreadStop, ACommandQueuedWhenTheStopComesHearsTheRefusal) {
    EXPECT_EXIT(std::_Exit(stop_with_a_command_queued() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

bool stop_then_command_and_creation() {
    Checks check;
    testing::test_engine();
    testing::test_host();
    check(!on_ui([] { return stop_ui_thread(1s); }), "the UI thread cannot stop itself");
    check(on_ui([] { return 7; }) == 7, "it runs on after that");
    check(stop_ui_thread(1min), "the stop succeeds");
    // Without the stop's answer each would wait out its limit and say it timed out.
    WebViewTimeLimits limits;
    limits.command_reply = 30s;
    limits.create_deadline = 30s;
    set_webview_time_limits(limits);
    const auto r = webview_reload(WebViewAddress{std::make_shared<WebViewCommandQueue>(), 7});
    check(!r && r.error().text == "WebView UI thread did not reply", "a command hears the refusal");
    auto pending = WebViewBuilder(testing::unique_webtag()).create();
    const auto created = wait_webview_ready(pending);
    check(!created && created.error().text == "WebView UI thread did not reply", "a creation hears the refusal");
    return check.ok;
}

TEST_F(UiThreadStop, IsRefusedOnTheUiThreadItselfAndACommandOrCreationAfterItHearsAtOnce) {
    EXPECT_EXIT(std::_Exit(stop_then_command_and_creation() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::webview
