#include "orvane/control_runtime/control_sessions.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/testing/eventually.h"

namespace orvane::control_runtime {
namespace {

using namespace std::chrono_literals;

// A clock the test moves; the watcher's sleeps end when it has moved far enough.
class ManualClock final : public SessionClock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::int64_t unix_time_millis() const override {
        std::lock_guard lock(mutex_);
        return 1'700'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - time_point{}).count();
    }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++sleeps_;
        moved_.notify_all();
        const auto until = now_ + duration;
        return moved_.wait(lock, stop, [&] { return now_ >= until; });
    }
    void advance(std::chrono::milliseconds by) {
        {
            std::lock_guard lock(mutex_);
            now_ += by;
        }
        moved_.notify_all();
    }
    int sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any moved_;
    time_point now_{};
    int sleeps_ = 0;
};

class Recorder {
public:
    void operator()(const ControlSessionEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<ControlSessionEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t size() const { return events().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<ControlSessionEvent> events_;
};

class ControlSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sessions.add_listener([this](const ControlSessionEvent& e) { recorder(e); });
    }
    void request(std::string method, std::optional<std::string> code = std::nullopt,
                 ControlActivityKind kind = ControlActivityKind::ReadOnly) {
        const std::string ns = method.substr(0, method.find('.'));
        sessions.record_activity(std::move(method), ns, std::move(code), clock.now(), kind);
    }
    std::int64_t stamp() const { return clock.unix_time_millis(); }

    ManualClock clock;
    Recorder recorder;
    ControlSessions sessions{clock};
};

TEST_F(ControlSessionsTest, ActivityStartsAndKeepsASessionUntilTwentyIdleSeconds) {
    const auto t0 = stamp();
    request("app.windows");
    request("app.mouse", "not_declared", ControlActivityKind::Mutating);
    EXPECT_EQ(sessions.current_session(), 1u);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return clock.sleeps() >= 1; }));

    // 19 seconds later the watcher has looked and gone back to sleep.
    clock.advance(19s);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return clock.sleeps() >= 2; }));
    EXPECT_EQ(recorder.size(), 3u);
    EXPECT_EQ(sessions.current_session(), 1u);

    clock.advance(1s);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return recorder.size() == 4u; }));
    const std::vector<ControlSessionEvent> expected = {
        SessionStarted{1, t0},
        SessionActivity{"app.windows", "app", std::nullopt, 1, t0, ControlActivityKind::ReadOnly},
        SessionActivity{"app.mouse", "app", "not_declared", 1, t0, ControlActivityKind::Mutating},
        SessionEnded{1, t0 + 20'000, ControlSessionEndReason::Idle},
    };
    EXPECT_EQ(recorder.events(), expected);
    EXPECT_EQ(sessions.current_session(), std::nullopt);

    request("browser.tabs");
    EXPECT_EQ(sessions.current_session(), 2u) << "the next request opens session 2";
    EXPECT_EQ(recorder.events().at(4), ControlSessionEvent(SessionStarted{2, t0 + 20'000}));
}

TEST_F(ControlSessionsTest, ActivityPostponesTheIdleEnd) {
    request("app.windows");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return clock.sleeps() >= 1; }));
    clock.advance(15s);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return clock.sleeps() >= 2; }));
    request("app.windows");
    clock.advance(10s);  // 25 s after the first request, 10 after the last
    ASSERT_TRUE(ostrel::testing::eventually([&] { return clock.sleeps() >= 3; }));
    EXPECT_EQ(sessions.current_session(), 1u);
}

TEST_F(ControlSessionsTest, EndingMovesTheLastEndAndIgnoresRequestsReceivedBefore) {
    sessions.end_session(ControlSessionEndReason::Stopped);
    EXPECT_EQ(recorder.size(), 0u) << "no session: nothing published";

    const auto before_end = clock.now();
    clock.advance(1ms);
    request("app.windows");
    clock.advance(1ms);
    sessions.end_session(ControlSessionEndReason::Stopped);
    ASSERT_EQ(recorder.size(), 3u);
    EXPECT_EQ(std::get<SessionEnded>(recorder.events().back()).reason, ControlSessionEndReason::Stopped);

    // A request already under way when the session was stopped: answered, but
    // it opens nothing.
    sessions.record_activity("app.windows", "app", std::nullopt, before_end, ControlActivityKind::ReadOnly);
    EXPECT_EQ(recorder.size(), 3u);
    EXPECT_EQ(sessions.current_session(), std::nullopt);
}

class FakeIndicator final : public IndicatorWindow {
public:
    void run(std::uint64_t generation, bool chinese, const std::function<bool()>& still_wanted) override {
        std::lock_guard lock(mutex);
        runs.push_back({generation, chinese, still_wanted()});
    }
    void close() override {
        std::lock_guard lock(mutex);
        ++closes;
    }
    struct Run {
        std::uint64_t generation;
        bool chinese;
        bool shown;
    };
    std::mutex mutex;
    std::vector<Run> runs;
    int closes = 0;
};

TEST_F(ControlSessionsTest, TheIndicatorShowsOncePerSessionAndClosesAtItsEnd) {
    auto window = std::make_shared<FakeIndicator>();
    std::string language = "zh-Hans-CN";
    install_control_session_indicator(sessions, {window, [&] { return std::optional(language); }});

    request("app.windows");
    sessions.publish(SessionStarted{1, 0});  // a second start without an end
    ASSERT_TRUE(ostrel::testing::eventually([&] {
        std::lock_guard lock(window->mutex);
        return !window->runs.empty();
    }));
    sessions.end_session(ControlSessionEndReason::Stopped);
    language = "en-US";
    clock.advance(1ms);
    request("app.windows");
    ASSERT_TRUE(ostrel::testing::eventually([&] {
        std::lock_guard lock(window->mutex);
        return window->runs.size() == 2;
    }));
    std::lock_guard lock(window->mutex);
    EXPECT_EQ(window->closes, 1);
    EXPECT_TRUE(window->runs[0].chinese);
    EXPECT_FALSE(window->runs[1].chinese);
    EXPECT_LT(window->runs[0].generation, window->runs[1].generation);
}

// Like the drawn indicator: its loop runs until the window is closed.
class ModalIndicator final : public IndicatorWindow {
public:
    void run(std::uint64_t, bool, const std::function<bool()>& still_wanted) override {
        std::unique_lock lock(mutex);
        if (!still_wanted()) return;
        shown = true;
        changed.notify_all();
        changed.wait(lock, [&] { return closed; });
    }
    void close() override {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    bool closed = false;
};

TEST_F(ControlSessionsTest, SessionsEndingWhileTheIndicatorIsShownCloseIt) {
    auto window = std::make_shared<ModalIndicator>();
    {
        ControlSessions owned(clock);
        install_control_session_indicator(owned, {window, [] { return std::optional<std::string>("en"); }});
        owned.record_activity("app.windows", "app", std::nullopt, clock.now(), ControlActivityKind::ReadOnly);
        std::unique_lock lock(window->mutex);
        ASSERT_TRUE(window->changed.wait_for(lock, 60s, [&] { return window->shown; }));
    }  // joins the indicator's thread, which only a close ends
    std::lock_guard lock(window->mutex);
    EXPECT_TRUE(window->closed);
}

TEST_F(ControlSessionsTest, NoDisplayLanguageNoIndicator) {
    auto window = std::make_shared<FakeIndicator>();
    install_control_session_indicator(sessions, {window, [] { return std::optional<std::string>(); }});
    request("app.windows");
    sessions.end_session(ControlSessionEndReason::Stopped);
    std::lock_guard lock(window->mutex);
    EXPECT_TRUE(window->runs.empty());
    EXPECT_EQ(window->closes, 0);
}

}  // namespace
}  // namespace orvane::control_runtime
