// App-service events: what reaches the logic, the foreground and background
// marks, and restarts in place after a page renderer died.
#include <gtest/gtest.h>

#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/session.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::SessionFixture;

namespace {

// Sends show, hide and launch events to running apps and watches what the logic received, the
// foreground and background marks, and the restarts asked for. The installed runner only records
// app ids and restarts nothing, so an app that begins a restart stays in the Restarting state,
// which the later steps of a test build on. Restarts reach the runner from the shared runtime, so
// the list is guarded by a mutex and read after a wait.
class AppServiceEventDispatch : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        install_restart_runner([this](std::shared_ptr<OvApp>, RestartRequest request) {
            std::lock_guard lock(mutex_);
            restarts_.push_back(request.app_id);
        });
    }
    void TearDown() override {
        install_restart_runner(nullptr);
        SessionFixture::TearDown();
    }
    // The restarts the runner was asked for, once the shared runtime ran them.
    std::vector<std::string> restarts(std::size_t expected) {
        (void)test::eventually([&] {
            // The wait's result is ignored because a shortfall shows in the caller's comparison.
            // Asking for at least the expected number lets surplus restarts show up too, and
            // asking for 0 returns at once.
            std::lock_guard lock(mutex_);
            return restarts_.size() >= expected;
        });
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    static void mark_renderer_terminated(OvApp& app) {
        // Works on a snapshot and locks one page at a time. The mark is set by hand, so no
        // renderer has to crash.
        for (const auto& page : app_page_snapshot(app)) {
            std::lock_guard lock(page->state_mutex);
            page->state.renderer_terminated = true;
        }
    }
    // False gives the source "host"; true would give "ovapp", as for an app that is switched away
    // from.
    static nlohmann::ordered_json host(AppServiceReason reason) { return app_service_event_json(false, reason); }

    std::mutex mutex_;
    std::vector<std::string> restarts_;
};

TEST_F(AppServiceEventDispatch, PayloadsAreCompactObjectsOfSourceAndReason) {
    EXPECT_EQ(host(AppServiceReason::Background).dump(), R"({"source":"host","reason":"background"})");
    EXPECT_EQ(app_service_event_json(true, AppServiceReason::SwitchAway)["source"], "ovapp");
    EXPECT_EQ(host(AppServiceReason::Screenshot)["reason"], "screenshot");
}

TEST_F(AppServiceEventDispatch, AnAppWithoutLogicHearsNothingButKeepsItsMarks) {
    auto app = start_app("app.static", R"(, "logic": false)");
    ASSERT_TRUE(app);
    ASSERT_TRUE(open_ovapp_session(app, StartupOptions{}));
    EXPECT_EQ(sent(), std::vector<std::string>{});
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Hide, host(AppServiceReason::Background)));
    // The mark changes although no logic is there to hear the event, so other code can rely on it
    // for static apps too.
    EXPECT_FALSE(app->foreground().load());
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Show, host(AppServiceReason::Foreground)));
    EXPECT_TRUE(app->foreground().load());
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Launch, nlohmann::json::object()));
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(AppServiceEventDispatch, HidingTwiceKeepsTheFirstBackgroundTime) {
    auto app = start_app("app.bg", R"(, "logic": true)");
    ASSERT_TRUE(open_ovapp_session(app, StartupOptions{}));
    (void)sent();
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Hide, host(AppServiceReason::Background)));
    const auto first = app->lock_instance_state()->background_since;
    ASSERT_TRUE(first);
    // Puts the second hide at a measurably later time. Without the pause both could carry the same
    // stamp, and an overwritten value would go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Hide, host(AppServiceReason::Background)));
    EXPECT_EQ(app->lock_instance_state()->background_since, first);
    // Only the time is kept from the first hide; the event itself is delivered both times.
    EXPECT_EQ(sent(), (std::vector<std::string>{"onHide:background", "onHide:background"}));
}

TEST_F(AppServiceEventDispatch, ShowingAnAppWhoseRendererDiedWhileHiddenRestartsItOnce) {
    auto app = start_app("app.crash", R"(, "logic": true)");
    ASSERT_TRUE(open_ovapp_session(app, StartupOptions{}));
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Hide, host(AppServiceReason::Background)));
    (void)sent();
    // The app is hidden at this point, which is why the restart request that follows leaves it
    // Opened and the next show has to pick the restart up.
    mark_renderer_terminated(*app);
    // A hidden app is not restarted by the death itself.
    restart_after_renderer_termination(app);
    EXPECT_EQ(app->session_state(), SessionState::Opened);

    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Show, host(AppServiceReason::Foreground)));
    EXPECT_EQ(app->session_state(), SessionState::Restarting);
    EXPECT_EQ(restarts(1), std::vector<std::string>{"app.crash"});
    EXPECT_EQ(surfaces_->closed, std::vector<std::string>{fmt::format("app.crash#{}", app->session_id())});
    EXPECT_EQ(sent(), std::vector<std::string>{}) << "a restarting app hears no events";

    // A second show (and a second restart request) finds the restart under way.
    ASSERT_TRUE(dispatch_app_service_event(app, AppServiceEventKind::Show, host(AppServiceReason::Foreground)));
    ASSERT_TRUE(begin_restart_transition(app));
    // The repeated request was neither queued for later nor carried out: the flag is for requests
    // that arrive during an open.
    EXPECT_FALSE(app->deferred_restart().load());
    // Leaves time for a mistaken second restart to reach the runner. The call below would not wait
    // for it, since one recorded restart already satisfies it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(restarts(1).size(), 1u);
    EXPECT_EQ(surfaces_->closed.size(), 1u);
}

TEST_F(AppServiceEventDispatch, ARestartAskedForWhileOpeningWaitsForTheOpen) {
    auto app = start_app("app.early", R"(, "logic": true)");
    // The state is set by hand, so no real open is running that could finish and act on the
    // deferred request.
    app->set_session_state(SessionState::Opening);
    ASSERT_TRUE(begin_restart_transition(app));
    EXPECT_TRUE(app->deferred_restart().load());
    EXPECT_EQ(app->session_state(), SessionState::Opening);
    EXPECT_TRUE(surfaces_->closed.empty());
    EXPECT_TRUE(restarts(0).empty());
}

}  // namespace
