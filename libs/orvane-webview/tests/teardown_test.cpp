// The close path of a web view on the UI thread: retirement of its parent
// window, retries every 100 ms, the deadline, and the teardown itself. Time is
// a manual clock moved by the test; nothing waits for real time to pass.
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/ui_state.h>
#include <orvane/webview/ui_thread.h>

#include <orvane/webview/testing/webview_fixture.h>

#include "ui_thread_internal.h"

#include <ostrel/testing/eventually.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvane::webview {
namespace {

using namespace std::chrono_literals;
using testing::on_ui;

std::atomic<std::int64_t> g_manual_ms{0};
Clock::time_point manual_now() { return Clock::time_point{} + 1h + milliseconds(g_manual_ms.load()); }

// What the UI thread did, counted under one lock and announced, so that the
// test waits for the call itself rather than for time to pass.
std::mutex g_calls_mutex;
std::condition_variable g_calls_changed;
void count_call(std::atomic<int>& calls) {
    {
        std::lock_guard lock(g_calls_mutex);
        ++calls;
    }
    g_calls_changed.notify_all();
}

// A window host whose retirement answers as the test says.
class RetiringHost final : public WebViewNativeViewHost {
public:
    enum class Answer : std::uint8_t { Done, Pending, Error };
    std::atomic<Answer> answer{Answer::Done};
    std::atomic<int> retire_calls{0};
    std::atomic<int> released{0};

    std::expected<WindowHandle, WebViewError> create_parent_window(std::string_view) override {
        return WindowHandle{0x77};
    }
    void release_parent_window(std::string_view, WindowHandle) override { ++released; }
    std::expected<bool, WebViewError> retire_parent_window(WindowHandle) override {
        count_call(retire_calls);
        switch (answer.load()) {
            case Answer::Done: return false;
            case Answer::Pending: return true;
            case Answer::Error: break;
        }
        return std::unexpected(WebViewError::web_view("cannot park"));
    }
    bool is_parent_usable(WindowHandle) override { return true; }
    bool handle_accelerator_key(std::string_view, std::uint32_t) override { return false; }
    std::expected<WebViewBounds, WebViewError> parent_initial_bounds(WindowHandle) override {
        return WebViewBounds{0, 0, 10, 10};
    }
};

class CountingEngine final : public WebViewEngine {
public:
    std::atomic<int> closes{0};
    void create_controller(ControllerRequest, ControllerReply) override {}
    UnitResult execute(EngineController&, WebViewCommand command) override {
        reply_with_error(command, WebViewError::web_view("unused"));
        return {};
    }
    void finish_close(EngineController&) override { count_call(closes); }
};

class Teardown : public ::testing::Test {
protected:
    void SetUp() override {
        // One host for the process: the native-view host is installed once.
        static const auto shared = [] {
            auto h = std::make_shared<RetiringHost>();
            install_webview_native_view_host(h);
            return h;
        }();
        host = shared;
        if (webview_native_view_host() != host) GTEST_SKIP() << "another window host is installed in this process";
        host->answer = RetiringHost::Answer::Done;
        host->retire_calls = 0;
        host->released = 0;
        g_manual_ms = 0;
        set_ui_clock_for_testing(manual_now);
        engine = std::make_shared<CountingEngine>();
        state = std::make_shared<WebViewUiState>();
        state->ui_key = 0xC105E000u + static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed());
        state->webtag = "app:teardown";
        state->queue = std::make_shared<WebViewCommandQueue>();
        state->engine = engine;
        state->controller = std::make_shared<EngineController>();
        state->parent = std::make_shared<WebViewParent>(WindowHandle{0x77});
        on_ui([&] { insert_webview_ui_state(state); });
    }
    void TearDown() override { set_ui_clock_for_testing(nullptr); }

    // Starts the close as the drain does, with the deadline 10 s ahead.
    void start_close() {
        on_ui([&] {
            raise_pending_webview_closes(state->webtag);
            finish_webview_close(state->ui_key, ui_clock_now() + 10s);
        });
    }
    // Moves the clock and lets the loop run what became due.
    void advance(milliseconds by) {
        g_manual_ms += by.count();
        on_ui([] {});
        on_ui([] {});
    }
    // Waits for the call the UI thread makes once the moved clock made its
    // timer due: the advance woke the loop, which runs the timer as soon as
    // no posted task is before it. Nothing here posts, so nothing delays it.
    ::testing::AssertionResult settles(const std::function<bool()>& pred) {
        std::unique_lock lock(g_calls_mutex);
        if (g_calls_changed.wait_for(lock, ostrel::testing::kWaitLimit, pred)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "waited " << ostrel::testing::kWaitLimit.count()
                                             << " s for the UI thread to run what the clock made due; saw "
                                             << host->retire_calls << " retirements and " << engine->closes
                                             << " engine closes";
    }
    bool registered() { return on_ui([&] { return find_webview_ui_state(state->ui_key) != nullptr; }); }

    std::shared_ptr<RetiringHost> host;
    std::shared_ptr<CountingEngine> engine;
    std::shared_ptr<WebViewUiState> state;
};

TEST_F(Teardown, ParentThatRetiresAtOnceIsTornDownInTheFirstAttempt) {
    state->queue->push(command::Reload{messaging::oneshot<UnitResult>().first});
    start_close();
    EXPECT_EQ(host->retire_calls, 1);
    EXPECT_FALSE(registered());
    EXPECT_TRUE(state->closed);
    EXPECT_EQ(state->queue->size(), 0u);
    EXPECT_EQ(engine->closes, 1);
    EXPECT_EQ(host->released, 1);
    EXPECT_EQ(on_ui([&] { return pending_webview_closes(state->webtag); }), 0u);
}

TEST_F(Teardown, PendingOrFailingRetirementRetriesEvery100MsUntilTheDeadline) {
    for (auto answer : {RetiringHost::Answer::Pending, RetiringHost::Answer::Error}) {
        SCOPED_TRACE(static_cast<int>(answer));
        host->retire_calls = 0;
        engine->closes = 0;
        state->closed = false;
        state->controller = std::make_shared<EngineController>();
        on_ui([&] { insert_webview_ui_state(state); });
        host->answer = answer;
        start_close();
        EXPECT_EQ(host->retire_calls, 1);

        advance(99ms);
        EXPECT_EQ(host->retire_calls, 1) << "retried before 100 ms had passed";
        advance(1ms);
        EXPECT_TRUE(settles([&] { return host->retire_calls == 2; }));
        // The attempt is counted before it sets its next timer: the clock moves
        // on only once the UI thread has ended that step, or the next attempt
        // would be due 100 ms after the moved clock.
        on_ui([] {});
        advance(100ms);
        EXPECT_TRUE(settles([&] { return host->retire_calls == 3; }));
        on_ui([] {});
        EXPECT_TRUE(registered());
        EXPECT_EQ(engine->closes, 0);

        // The attempt at the deadline gives up waiting and tears down anyway.
        advance(9800ms);
        EXPECT_TRUE(settles([&] { return engine->closes == 1; }));
        EXPECT_EQ(host->retire_calls, 4);
        EXPECT_FALSE(registered());
        advance(1s);
        EXPECT_EQ(host->retire_calls, 4) << "no attempt after the teardown";
    }
}

TEST_F(Teardown, BusyRecordIsVisitedAgainLaterWithoutAskingTheHost) {
    state->in_use = true;
    start_close();
    EXPECT_EQ(host->retire_calls, 0);
    state->in_use = false;
    advance(100ms);
    EXPECT_TRUE(settles([&] { return engine->closes == 1; }));
    EXPECT_EQ(host->retire_calls, 1);
}

TEST_F(Teardown, CloseOfAnUnregisteredWebViewDoesNothing) {
    on_ui([&] { finish_webview_close(state->ui_key + 1, ui_clock_now() + 10s); });
    EXPECT_EQ(host->retire_calls, 0);
    EXPECT_TRUE(registered());
}

}  // namespace
}  // namespace orvane::webview
