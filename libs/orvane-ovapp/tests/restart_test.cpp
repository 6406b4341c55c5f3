// Restart in place: the old instance is retired with its logic worker and a
// new one opens at the entry page in the old session's place.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>

#include "restart_test_support.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/restart.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/common/shutdown_gate.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;

namespace {

class RestartInPlace : public PooledSessionFixture {
protected:
    // The app's instance that replaced `old` once it is presented, pumping
    // meanwhile; null when none came.
    std::shared_ptr<OvApp> wait_for_reopen(const std::shared_ptr<OvApp>& old) {
        std::shared_ptr<OvApp> fresh;
        const bool reopened = pump_until([&] {
            fresh = lookup_ovapp(old->app_id());
            if (!fresh || fresh == old) return false;
            std::lock_guard lock(surfaces_->mutex);
            return !surfaces_->presented.empty() && surfaces_->presented.back().session_id == fresh->session_id();
        });
        return reopened ? fresh : nullptr;
    }

    static void run_to_end(RestartRequest request) {
        std::promise<void> done;
        auto finished = done.get_future();
        asio::co_spawn(shared_runtime(), run_restart_transition(std::move(request)),
                       [&done](std::exception_ptr) { done.set_value(); });
        ASSERT_EQ(finished.wait_for(kPatience), std::future_status::ready);
    }

    SurfacePresentation last_presentation() {
        std::lock_guard lock(surfaces_->mutex);
        return surfaces_->presented.back();
    }
};

TEST_F(RestartInPlace, ReopensAtTheEntryPageWithTheOldPlacementOnceTheSessionClosed) {
    LogCapture log;
    auto old = start_app("app.shop", kLogic);
    StartupOptions options;
    options.path = "pages/detail";
    options.aside = true;
    options.surface_id = "panel-1";
    ASSERT_TRUE(open_ovapp_session(old, options));
    ASSERT_EQ(current_page_path(*old), "pages/detail");
    pump();
    seen_.clear();

    ASSERT_TRUE(begin_restart_transition(old));
    EXPECT_EQ(old->session_state(), SessionState::Restarting);
    // The window host closes the session a moment later; the restart waits
    // for that instead of running into its time limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(old->terminated());
    ASSERT_TRUE(close_ovapp("app.shop"));

    auto fresh = wait_for_reopen(old);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(old->terminated());
    EXPECT_EQ(open_ovapp_session(old, StartupOptions{}).error(),
              OvAppError::runtime("OvApp instance has been terminated"));

    EXPECT_NE(fresh->session_id(), old->session_id());
    EXPECT_EQ(fresh->session_state(), SessionState::Opened);
    EXPECT_EQ(current_page_path(*fresh), "pages/home");
    const auto stored = fresh->lock_instance_state()->options;
    EXPECT_EQ(stored.path, "pages/home");
    EXPECT_TRUE(stored.aside);
    EXPECT_EQ(stored.surface_id, "panel-1");
    const auto presented = last_presentation();
    EXPECT_TRUE(presented.aside);
    EXPECT_EQ(presented.surface_id, "panel-1");

    // The old logic goes (a restarting app hears no onHide from the close),
    // the new one launches; its events may follow the presentation.
    EXPECT_TRUE(pump_until([&] { return seen_.size() >= 4; }));
    EXPECT_EQ(seen_, (std::vector<std::string>{"RemoveContext", "CreateContext", "onLaunch:", "onShow:open"}));
    EXPECT_EQ(log.count_containing("close wait timeout"), 0u);
    EXPECT_EQ(log.count_containing("Restarting without the previous worker"), 0u);
}

TEST_F(RestartInPlace, GoesOnWithWarningsWhenTheSessionNeverClosesNorItsWorkerConfirms) {
    LogCapture log;
    ack_removals_ = false;
    auto old = start_app("app.stuck", kLogic);
    ASSERT_TRUE(open_ovapp_session(old, StartupOptions{}));
    pump();

    ASSERT_TRUE(begin_restart_transition(old));
    auto fresh = wait_for_reopen(old);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(log.count(fmt::format("Restart transition: close wait timeout for session {}", old->session_id()),
                        "app.stuck"),
              1u);
    EXPECT_EQ(log.count("Restarting without the previous worker: Runtime error: Worker termination ACK channel closed",
                        "app.stuck"),
              1u);
    EXPECT_EQ(old->session_state(), SessionState::Closing);
    EXPECT_TRUE(old->terminated());
    EXPECT_EQ(current_page_path(*fresh), "pages/home");
    EXPECT_FALSE(last_presentation().aside);
}

TEST_F(RestartInPlace, EndsWithoutEffectWhenTheSessionMovedOnOrCannotBeRecreated) {
    LogCapture log;
    auto app = start_app("app.moved", kLogic);

    // The app was reopened with another session meanwhile: nothing happens.
    run_to_end(RestartRequest{"app.moved", "pages/home", "", app->session_id() + 100, 0, false});
    EXPECT_FALSE(app->terminated());
    EXPECT_EQ(lookup_ovapp("app.moved"), app);
    EXPECT_EQ(log.count_containing("after restart"), 0u);

    // No instance at all: nothing to retire.
    run_to_end(RestartRequest{"app.gone", "pages/home", "", 7, 0, false});
    EXPECT_EQ(log.count("Failed to recreate ovapp after restart: Runtime error: Restart session is no longer current",
                        "app.gone"),
              1u);

    // A shutdown that does not allow the app: the old instance stays as it is.
    ASSERT_TRUE(begin_gate_shutdown(*manager_->gate, {std::string(kHostSurfaceOwner)}));
    run_to_end(RestartRequest{"app.moved", "pages/home", "", app->session_id(), 0, false});
    EXPECT_EQ(log.count("Failed to recreate ovapp after restart: Runtime error: OvApp shutdown in progress; opening "
                        "is blocked",
                        "app.moved"),
              1u);
    EXPECT_FALSE(app->terminated());
    EXPECT_EQ(lookup_ovapp("app.moved"), app);
}

TEST_F(RestartInPlace, WaitingForAWorkerTerminationGivesItsOutcome) {
    auto wait = [](WorkerTerminationHandle termination) {
        std::promise<std::expected<void, OvAppError>> done;
        auto outcome = done.get_future();
        asio::co_spawn(shared_runtime(), await_worker_termination(std::move(termination)),
                       [&done](std::exception_ptr, std::expected<void, OvAppError> value) { done.set_value(value); });
        return outcome.get();
    };
    EXPECT_TRUE(wait(appservice::WorkerTermination::completed()));
    EXPECT_EQ(wait(nullptr).error(), OvAppError::runtime("Worker termination completion channel closed"));

    auto later = std::make_shared<appservice::WorkerTermination>();
    std::jthread publisher([later] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later->publish(std::unexpected(OvAppError::runtime("Worker termination ACK timed out")));
    });
    EXPECT_EQ(wait(later).error(), OvAppError::runtime("Worker termination ACK timed out"));
}

// The sample home mini-app with the real script runtime: the manager's
// start-up installs the restart, and the restarted app launches anew.
class HomeRestart : public HomeSampleFixture {};

TEST_F(HomeRestart, RestartInPlaceReplacesTheHomeInstanceAndLaunchesTheNewOne) {
    LogCapture log;
    auto home = start_home(log);
    ASSERT_TRUE(home);
    StartupOptions options;
    options.aside = true;
    options.surface_id = "side-1";
    ASSERT_TRUE(open_ovapp_session(home, options));
    ASSERT_TRUE(log.wait_for("home: onShow (open)", "h"));

    ASSERT_TRUE(begin_restart_transition(home));
    // The window host answers the close of the session's windows.
    ASSERT_TRUE(close_ovapp("h"));

    std::shared_ptr<OvApp> fresh;
    // The new instance's logic may show before its surface is presented.
    ASSERT_TRUE(eventually([&] {
        fresh = lookup_ovapp("h");
        if (!fresh || fresh == home || log.count("home: onShow (open)", "h") != 2) return false;
        std::lock_guard lock(surfaces_->mutex);
        return surfaces_->presented.size() == 2;
    }));
    EXPECT_EQ(log.count("home: onLaunch (scene 8000)", "h"), 2u);
    EXPECT_TRUE(home->terminated());
    EXPECT_EQ(open_ovapp_session(home, options).error(), OvAppError::runtime("OvApp instance has been terminated"));

    EXPECT_TRUE(fresh->is_home());
    EXPECT_NE(fresh->session_id(), home->session_id());
    EXPECT_EQ(fresh->session_state(), SessionState::Opened);
    EXPECT_EQ(current_page_path(*fresh), "pages/index/index");
    {
        std::lock_guard lock(surfaces_->mutex);
        ASSERT_EQ(surfaces_->presented.size(), 2u);
        EXPECT_EQ(surfaces_->presented.back().session_id, fresh->session_id());
        EXPECT_EQ(surfaces_->presented.back().surface_id, "side-1");
        EXPECT_TRUE(surfaces_->presented.back().aside);
    }
    // The new logic context counts its own first launch.
    EXPECT_EQ(eval_in(fresh, "return getApp().globalData.launches;"), 1);
    EXPECT_EQ(log.count_containing("Restarting without the previous worker"), 0u);
}

}  // namespace
