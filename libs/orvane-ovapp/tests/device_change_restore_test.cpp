// The per-app tasks of a device-profile change: draining an app's logic and
// restoring its pages afterwards, with shortened waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "navigation_test_support.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/device/device_profiles.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/page_launch.h"
#include "ostrel/testing/run_awaitable.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::eventually;

namespace {

// Runs the drain and restore coroutines to completion on the test thread, where an empty result
// means success and a string is the failure text. While a restore blocks that thread, helper
// threads play the part of the renderer by writing the home page's load state under its
// state_mutex. The fixture shortens the waits before each test and resets them afterwards, so the
// timeouts can really be run into.
class DeviceChangeRestore : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The first value is the drain deadline, which the stuck app is measured against below.
        set_device_change_waits({std::chrono::milliseconds(200), std::chrono::milliseconds(300),
                                 std::chrono::milliseconds(5)});
    }
    void TearDown() override {
        set_device_change_waits({});
        SessionFixture::TearDown();
    }
    // An open app without logic whose home page has its web view.
    std::shared_ptr<OvApp> open_static(std::string_view app_id) {
        auto app = start_app(app_id, R"(, "logic": false)");
        // ASSERT macros need a void function, so a failure is just recorded here. A non-null
        // result tells the caller that the app started, not that its page opened.
        EXPECT_TRUE(app && open_ovapp_session(app, startup_options_from_path("pages/home")));
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(webviews_mutex_);
            return !webviews_.empty() && webviews_.front().second->documents().size() == 1;
        }));
        return app;
    }
    static std::optional<std::string> drain(const std::shared_ptr<OvApp>& app) {
        return ostrel::testing::run_awaitable(drain_logic_for_device_change(app));
    }
    static std::optional<std::string> restore(const std::shared_ptr<OvApp>& app) {
        return ostrel::testing::run_awaitable(restore_pages_after_device_change(app));
    }
};

TEST_F(DeviceChangeRestore, ADrainEndsWhenNoLogicContextIsLeftOrAtItsDeadline) {
    auto gone = start_app("app.gone", R"(, "logic": false)");
    EXPECT_EQ(drain(gone), std::nullopt);

    auto stuck = start_app("app.stuck", R"(, "logic": false)");
    stuck->raise_worker_starts();  // a context the worker never lets go of
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(drain(stuck), "app.stuck: Runtime error: timed out draining Logic for device change");
    // Just a lower bound is checked, since a busy machine can stretch the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // Balances the raise above, so the app does not end with a start still counted.
    stuck->lower_worker_starts();
}

TEST_F(DeviceChangeRestore, ARestoreWaitsForEveryLivePageToLoadAgain) {
    auto app = open_static("app.pages");
    ASSERT_TRUE(app);
    auto home = *current_page_instance(*app);

    // A page that keeps loading: the restore times out.
    std::atomic<bool> timed{false};
    std::thread loading([&] {
        // Started is written again each millisecond, so a Loaded set by anything else is soon
        // overwritten and the restore cannot take the page as ready.
        while (!timed.load()) {
            {
                std::lock_guard lock(home->state_mutex);
                home->state.document_load_state = DocumentLoadState::Started;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // EXPECT rather than ASSERT matters while the thread runs: an early return would destroy a
    // joinable std::thread, which calls std::terminate.
    EXPECT_EQ(restore(app), "app.pages: Runtime error: timed out restoring pages after device change");
    timed.store(true);
    loading.join();

    // Once the document has loaded again, the page is restored.
    const auto documents = [&] {
        std::lock_guard lock(webviews_mutex_);
        return webviews_.front().second->documents().size();
    };
    // Counted before the restore begins, so that the helper reports Loaded after a new document
    // has arrived and not on the strength of the old one.
    const auto before = documents();
    std::atomic<bool> done{false};
    std::thread loaded([&] {
        (void)eventually([&] { return documents() > before; });
        while (!done.load()) {
            {
                std::lock_guard lock(home->state_mutex);
                home->state.document_load_state = DocumentLoadState::Loaded;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(restore(app), std::nullopt);
    done.store(true);
    loaded.join();

    // A web view that failed ends the restore at once with its text.
    {
        std::lock_guard lock(home->state_mutex);
        // The helper thread has been joined, so nothing overwrites the page state from here on.
        home->state.webview_failure = "renderer gone";
    }
    EXPECT_EQ(restore(app), "app.pages: Runtime error: renderer gone");
}

TEST_F(DeviceChangeRestore, AnAppClosedBeforeTheRestoreCountsAsRestored) {
    auto app = open_static("app.closed");
    ASSERT_TRUE(app);
    ASSERT_TRUE(close_ovapp_session(*app, false));
    // The test still holds the app object; it is the closed session that leaves nothing to
    // restore.
    EXPECT_EQ(restore(app), std::nullopt);
}

}  // namespace
