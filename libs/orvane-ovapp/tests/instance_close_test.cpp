// Closing sessions, finishing closes, destroying and removing instances, the
// delayed destroy of closed apps, and the script worker a close gives back.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/ovapp/appservice/bootstrap.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/page_launch.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::eventually;
using orvane::ovapp::test::LogCapture;
using orvane::ovapp::test::shop_manifest;

namespace {

class InstanceClose : public orvane::ovapp::test::SessionFixture {
protected:
    // A running app whose session is open as far as the close is concerned.
    std::shared_ptr<OvApp> opened_app(std::string_view app_id, std::string_view extra = "") {
        auto app = start_app(app_id, extra);
        app->set_session_state(SessionState::Opened);
        return app;
    }
};

TEST_F(InstanceClose, ClosingASessionTearsItDown) {
    auto app = opened_app("app.close");
    auto page = open_page_instance(app, "pages/home");
    ASSERT_TRUE(push_page_instance(*app, page));
    ASSERT_TRUE(eventually([&] { return page_webview_handle(*page) != nullptr; }));
    auto webview = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*page));
    auto [call, waiting] = register_view_call(page->instance_id);
    (void)call;
    auto [dispose, dispose_waiting] = orvane::messaging::oneshot<bool>();
    app->lock_page_session()->delayed_disposes.emplace(page->instance_id, std::move(dispose));
    app->lock_instance_state()->opened_surfaces.emplace("side", OpenedSurfaceRecord{});
    app->lock_instance_state()->role_lock = SurfaceRole::Main;
    app->launch_signal().set(true);

    auto closed = close_ovapp_session(*app, false);
    ASSERT_TRUE(closed) << to_string(closed.error());
    EXPECT_TRUE((*closed)->outcome().has_value()) << "no worker was bound: nothing to wait for";
    EXPECT_TRUE(ovapp_session_terminated(*app));
    EXPECT_EQ(app->session_state(), SessionState::Closing);
    EXPECT_EQ(app->lock_page_session()->page_table.size(), 0u);
    EXPECT_TRUE(app->lock_page_session()->page_stack.empty());
    EXPECT_TRUE(page_is_departed(*page));
    EXPECT_FALSE(page_webview_handle(*page));
    EXPECT_EQ(webview->closed_as(), page->webtag);
    EXPECT_TRUE(app->lock_instance_state()->opened_surfaces.empty());
    EXPECT_FALSE(app->lock_instance_state()->role_lock);
    EXPECT_FALSE(app->launch_signal().get());
    EXPECT_EQ(surfaces_->closed, std::vector<std::string>{fmt::format("app.close#{}", app->session_id())});
    auto answer = waiting.try_receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), (ViewCallError{"BRIDGE_CANCELED", "PageInstance removed while waiting for view response"}));
    EXPECT_EQ(dispose_waiting.try_receive().error(), orvane::messaging::RecvError::Closed)
        << "the pending dispose ended without disposing";
}

TEST_F(InstanceClose, KeptSurfaceWindowsStillCloseTheAppsSurfaces) {
    auto app = opened_app("app.keep");
    app->lock_instance_state()->opened_surfaces.emplace("side", OpenedSurfaceRecord{});
    ASSERT_TRUE(close_ovapp_session_detached(*app, true));
    EXPECT_TRUE(app->lock_instance_state()->opened_surfaces.empty());
    EXPECT_TRUE(surfaces_->closed.empty());
    EXPECT_EQ(close_app_surface(*app, "  ", SurfaceCloseReason::AppClosed).error(),
              OvAppError::invalid_parameter("surface id must not be empty"));
}

TEST_F(InstanceClose, ScriptCallsAfterTheCloseAreRefused) {
    auto app = opened_app("app.calls");
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    {
        auto context = appservice::build_logic_context(**runtime, app, 0);
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->eval("getCurrentPages()"));
        ASSERT_TRUE(close_ovapp_session(*app, true));
        auto refused = context->eval("getCurrentPages()");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "OvApp session has been terminated");
        EXPECT_EQ(*context->eval("(() => { try { getCurrentPages(); } catch (e) { return e.code; } })()")->as_string(),
                  "E_ABORT");
    }
}

TEST_F(InstanceClose, FinishingACloseActsOncePerSession) {
    auto app = opened_app("app.finish");
    ASSERT_TRUE(close_ovapp_session(*app, false));
    EXPECT_FALSE(finish_ovapp_close(*app, app->session_id() + 1000));
    EXPECT_EQ(app->session_state(), SessionState::Closing);
    EXPECT_FALSE(app->lock_page_session()->last_close);

    EXPECT_TRUE(finish_ovapp_close(*app, app->session_id()));
    EXPECT_EQ(app->session_state(), SessionState::Closed);
    EXPECT_TRUE(app->lock_page_session()->last_close);
    EXPECT_TRUE(delayed_destroy_pending(*manager_, "app.finish"));
    EXPECT_FALSE(finish_ovapp_close(*app, app->session_id())) << "a second finish does nothing";
}

TEST_F(InstanceClose, ADestroyedInstanceIsRetiredForGood) {
    auto app = opened_app("app.destroy");
    ASSERT_TRUE(ovapp_stack_push(*manager_, "app.destroy"));
    schedule_delayed_destroy(manager_, "app.destroy");
    auto destroyed = destroy_ovapp_instance(*manager_, app);
    ASSERT_TRUE(destroyed) << to_string(destroyed.error());
    EXPECT_TRUE(app->terminated());
    EXPECT_EQ(app->session_state(), SessionState::Closed);
    EXPECT_FALSE(lookup_instance(manager_->instances, "app.destroy"));
    EXPECT_FALSE(ovapp_stack_top(*manager_));
    EXPECT_FALSE(delayed_destroy_pending(*manager_, "app.destroy")) << "a retired instance gets no delayed destroy";
    {
        std::lock_guard lock(manager_->sessions.mutex);
        EXPECT_EQ(manager_->sessions.sessions[app->session_id()], app);
    }
    EXPECT_EQ(open_ovapp_session(app, StartupOptions{}).error(),
              OvAppError::runtime("OvApp instance has been terminated"));
}

TEST_F(InstanceClose, RemovingAnAppWithoutAnInstanceOnlyLeavesTheStack) {
    ASSERT_TRUE(ovapp_stack_push(*manager_, "app.ghost"));
    remove_instance(*manager_, "app.ghost", false);
    EXPECT_FALSE(ovapp_stack_top(*manager_));

    auto app = opened_app("app.removed");
    remove_instance(*manager_, "app.removed", true);
    EXPECT_FALSE(lookup_instance(manager_->instances, "app.removed"));
    EXPECT_EQ(app->session_state(), SessionState::Closing) << "a removal does not finish the close";
}

TEST_F(InstanceClose, AClosedAppIsDestroyedAfterItsDelayUnlessUsedAgain) {
    manager_->delayed_destroys.delay_ms = 30;
    auto kept = opened_app("app.kept");
    ASSERT_TRUE(close_ovapp_session(*kept, false));
    ASSERT_TRUE(finish_ovapp_close(*kept, kept->session_id()));
    remove_app_map_entry(*manager_, "app.kept");  // the app is used again

    LogCapture log;
    auto idle = opened_app("app.idle");
    ASSERT_TRUE(close_ovapp_session(*idle, false));
    schedule_delayed_destroy(manager_, "app.idle");  // superseded by the finish's own schedule
    ASSERT_TRUE(finish_ovapp_close(*idle, idle->session_id()));
    EXPECT_TRUE(eventually([&] { return !lookup_instance(manager_->instances, "app.idle"); }));
    EXPECT_TRUE(log.wait_for("Delayed destroy triggered after inactivity", "app.idle"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.count("Delayed destroy triggered after inactivity", "app.idle"), 1u) << "only the newest schedule acts";
    EXPECT_FALSE(delayed_destroy_pending(*manager_, "app.idle"));
    EXPECT_EQ(lookup_instance(manager_->instances, "app.kept"), kept);
    EXPECT_EQ(log.count("Delayed destroy triggered after inactivity", "app.kept"), 0u);
}

// With a real script runtime of one worker: a closed app gives its worker
// back, and another app can take it.
TEST_F(InstanceClose, ClosingAnAppFreesItsWorkerForTheNextApp) {
    auto started = appservice::start_script_runtime(1);
    ASSERT_TRUE(started) << to_string(started.error());
    auto pool = std::make_shared<const WorkerPoolHandle>(std::move(*started));
    auto make = [&](std::string app_id) {
        const auto bundle = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
        write_file(bundle / "ovapp.json", shop_manifest(app_id, R"(, "logic": "logic.js")"));
        write_file(bundle / "logic.js", "__registerApp({}, '[]');");
        auto created = create_regular_ovapp(app_id, platform_, pool, false);
        EXPECT_TRUE(created);
        start_instance_services(*created);
        return *created;
    };
    auto first = make("app.first");
    auto second = make("app.second");
    LogCapture log;
    ASSERT_TRUE(appservice::ensure_app_worker(pool->registry, first));
    EXPECT_EQ(appservice::ensure_app_worker(pool->registry, second).error(),
              OvAppError::resource_exhausted("No available workers for new mini-app"));
    EXPECT_TRUE(log.wait_for("[Worker 0] Created JS context", "app.first"));

    auto closed = close_ovapp_session(*first, false);
    ASSERT_TRUE(closed);
    auto outcome = (*closed)->wait_for(orvane::ovapp::test::kPatience);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(log.count("Released dedicated worker 0 from app app.first", "app.first"), 1u);
    EXPECT_EQ(first->worker_starts().get(), 0u);

    ASSERT_TRUE(appservice::ensure_app_worker(pool->registry, second));
    EXPECT_EQ(log.count("Assigned dedicated worker 0 to app app.second", "app.second"), 1u);
    EXPECT_TRUE(log.wait_for("[Worker 0] Created JS context", "app.second"));
}

}  // namespace
