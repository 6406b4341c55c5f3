// Cold restart: a running app's logic context is built anew while the
// instance and its session stay; manifest, page configurations and pages are
// brought up to date.
#include <gtest/gtest.h>

#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/restart.h"
#include "orvane/ovapp/session/session.h"
#include "restart_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;

namespace {

// Opens mini-apps with and without logic, cold restarts them, and checks what the logic was told
// against what the app kept. Tests on this fixture begin with open_app, which hands over an app
// with one page document loaded and seen_ emptied, so later comparisons cover the restart alone. A
// successful cold_restart_ovapp does not mean the pages are back: the tests then pump until a
// second document has loaded or a page request is held. Special starting states are made by
// editing the app's worker binding in the pool's registry, under its mutex.
class ColdRestart : public PooledSessionFixture {
protected:
    // An app with logic, opened at pages/home, whose page document loaded.
    std::shared_ptr<OvApp> open_app(std::string_view app_id, std::string_view extra = kLogic) {
        auto app = start_app(app_id, extra);
        if (!app) return nullptr;
        // Written before the session opens, since opening loads this page; the path is known only
        // once the app has started.
        write_file(app->bundle_dir() / "pages" / "home.html", "<p>home</p>");
        EXPECT_TRUE(open_ovapp_session(app, StartupOptions{}));
        EXPECT_TRUE(pump_until([&] { return documents_loaded() == 1; }));
        // Drops the events of the first launch, which would otherwise come before the restart's in
        // the exact comparisons on seen_.
        seen_.clear();
        return app;
    }

    // A total over the web views, not a number of pages: one page loaded at opening and again by
    // the restart gives 2.
    std::size_t documents_loaded() {
        std::lock_guard lock(webviews_mutex_);
        std::size_t n = 0;
        for (const auto& [path, webview] : webviews_) n += webview->documents().size();
        return n;
    }

    std::optional<appservice::WorkerBinding> binding(const std::string& app_id) {
        return pool_->registry.worker_bindings->lookup(app_id);
    }
};

TEST_F(ColdRestart, RebuildsTheLogicInPlaceAndBringsThePagesBack) {
    auto app = open_app("app.cold");
    ASSERT_TRUE(app);
    const auto session_id = app->session_id();
    const auto revision = current_page_revision(*app);
    // The file appears only after the page opened, so the title "Fresh" can come only from reading
    // the configuration again.
    write_file(app->bundle_dir() / "pages" / "home.json", R"({"navigationBar": {"title": "Fresh"}})");

    ASSERT_TRUE(cold_restart_ovapp(app));
    ASSERT_TRUE(pump_until([&] { return documents_loaded() == 2; }));

    // The order matters: the old context is removed before the new one is created, and launch
    // comes before show.
    EXPECT_EQ(seen_, (std::vector<std::string>{"RemoveContext", "CreateContext", "onLaunch:", "onShow:open"}));
    EXPECT_EQ(lookup_ovapp("app.cold"), app);
    EXPECT_EQ(app->session_id(), session_id);
    EXPECT_EQ(app->session_state(), SessionState::Opened);
    EXPECT_EQ(binding("app.cold")->worker, 0u);
    EXPECT_GT(current_page_revision(*app), revision);
    auto page = current_page_instance(*app);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page_is_departed(**page));
    std::lock_guard lock((*page)->state_mutex);
    EXPECT_EQ((*page)->state.config.navigation_bar.title, LocalizedText{std::string("Fresh")});
}

TEST_F(ColdRestart, RefusesASessionThatIsNotOpenOrALogicThatCannotRestart) {
    auto app = open_app("app.refused");
    ASSERT_TRUE(app);
    auto page = current_page_instance(*app);
    ASSERT_TRUE(page);
    const std::string no_mapping = "No active worker mapping for app app.refused";
    struct Case {
        SessionState state;
        bool bound;
        bool device_change;
        bool retired;
        std::string message;
    };
    // Each row names the state to set up and the exact refusal. The fourth is Opened but unbound
    // and gets the mapping message; the fifth is Opening, yet the device change is what gets
    // reported. The retired row must stay last, because nothing in the loop undoes
    // mark_terminated.
    for (const auto& c : std::vector<Case>{
             {SessionState::Closed, true, false, false, "cannot cold restart ovapp while Closed"},
             {SessionState::Closing, true, false, false, "cannot cold restart ovapp while Closing"},
             {SessionState::Restarting, true, false, false, "cannot cold restart ovapp while Restarting"},
             {SessionState::Opened, false, false, false, no_mapping},
             {SessionState::Opening, true, true, false, "Runner device change is in progress"},
             {SessionState::Opened, true, false, true, "Cannot restart a terminated OvApp session"},
         }) {
        SCOPED_TRACE(c.message);
        app->set_session_state(c.state);
        {
            std::lock_guard lock(pool_->registry.worker_bindings->mutex);
            // Erased for every row, so an unbound row does not inherit the binding of the row
            // before it.
            pool_->registry.worker_bindings->map.erase("app.refused");
            if (c.bound) pool_->registry.worker_bindings->map["app.refused"] = appservice::WorkerBinding{2, nullptr, nullptr, 0};
        }
        if (c.device_change) appservice::begin_runner_device_change();
        if (c.retired) app->mark_terminated();
        EXPECT_EQ(cold_restart_ovapp(app).error(), OvAppError::runtime(c.message));
        // Cleared in every round, or the change begun for the fifth row would still be in progress
        // for the sixth.
        appservice::clear_runner_device_change();
        // Nothing was asked of the logic, and the pages stay live.
        EXPECT_EQ(app->worker_starts().get(), 1u);
        EXPECT_TRUE(sent().empty());
        EXPECT_FALSE(page_is_departed(**page));
    }
}

TEST_F(ColdRestart, AnAppWithoutLogicStillRereadsItsManifestAndPages) {
    LogCapture log;
    auto app = open_app("app.plain", R"(, "logic": false)");
    ASSERT_TRUE(app);
    const auto revision = current_page_revision(*app);
    write_file(app->bundle_dir() / "ovapp.json", R"({"appId": "app.plain", "appName": "Renamed", "version": "1.0.1",
        "logic": false, "pages": [{"name": "home", "path": "pages/home"}]})");
    // Broken JSON on purpose: the restart still succeeds, the failure is logged once, and the page
    // falls back to a default PageConfig.
    write_file(app->bundle_dir() / "pages" / "home.json", "{");

    ASSERT_TRUE(cold_restart_ovapp(app));
    ASSERT_TRUE(pump_until([&] { return documents_loaded() == 2; }));

    // No worker is asked for anything, and an app without logic hears no events.
    EXPECT_EQ(seen_, std::vector<std::string>{});
    EXPECT_EQ(app->lock_manifest()->manifest.app_name, "Renamed");
    EXPECT_GT(current_page_revision(*app), revision);
    EXPECT_EQ(log.count("Page config load failed for pages/home: pages/home.json is not valid JSON file", "app.plain"),
              1u);
    auto page = current_page_instance(*app);
    ASSERT_TRUE(page);
    std::lock_guard lock((*page)->state_mutex);
    EXPECT_EQ((*page)->state.config, PageConfig{});
}

TEST_F(ColdRestart, ASuspendedLogicIsOnlyStartedAgain) {
    auto app = open_app("app.sleepy");
    ASSERT_TRUE(app);
    {
        std::lock_guard lock(pool_->registry.worker_bindings->mutex);
        // A non-null suspension marks the logic as suspended; the rest of the binding stays as it
        // was.
        pool_->registry.worker_bindings->map["app.sleepy"].suspension = std::make_shared<int>(1);
    }
    ASSERT_TRUE(cold_restart_ovapp(app));
    ASSERT_TRUE(pump_until([&] { return documents_loaded() == 2; }));
    // No RemoveContext here, unlike the restart of a running logic.
    EXPECT_EQ(seen_, (std::vector<std::string>{"CreateContext", "onLaunch:", "onShow:open"}));
    EXPECT_FALSE(binding("app.sleepy")->suspension);
}

TEST_F(ColdRestart, AClosedSessionCancelsThePageRestore) {
    LogCapture log;
    auto app = open_app("app.gone");
    ASSERT_TRUE(app);
    page_reply_.reset();  // the logic does not answer for the pages
    ASSERT_TRUE(cold_restart_ovapp(app));
    // Waits until a page request is held, so that the close arrives while the restore is still
    // pending.
    ASSERT_TRUE(pump_until([&] { return !held_pages_.empty(); }));
    ASSERT_TRUE(close_ovapp("app.gone"));
    // The restart call has already returned success, so the cancellation is looked for in the log.
    EXPECT_TRUE(log.wait_for("Failed to finish cold ovapp restart: Runtime error: page service restart cancelled",
                             "app.gone"));
}

class HomeColdRestart : public HomeSampleFixture {};

TEST_F(HomeColdRestart, TheRunningHomeAppLaunchesAgainInANewLogicContext) {
    LogCapture log;
    auto home = start_home(log);
    ASSERT_TRUE(home);
    ASSERT_TRUE(open_ovapp_session(home, StartupOptions{}));
    // The first show must be logged before the restart, so that a count of 2 below means one show
    // for each launch.
    ASSERT_TRUE(log.wait_for("home: onShow (open)", "h"));
    const auto session_id = home->session_id();

    ASSERT_TRUE(cold_restart_ovapp(home));
    ASSERT_TRUE(eventually([&] { return log.count("home: onShow (open)", "h") == 2; }));
    EXPECT_EQ(log.count("home: onLaunch (scene 8000)", "h"), 2u);
    EXPECT_EQ(log.count("[Worker 0] Removed OvApp context ", "h"), 1u);
    EXPECT_EQ(log.count("[Worker 0] Successfully loaded logic JS", "h"), 2u);

    // Same instance and session; the logic is a new one, and its page is back.
    EXPECT_EQ(lookup_ovapp("h"), home);
    EXPECT_EQ(home->session_id(), session_id);
    EXPECT_EQ(home->session_state(), SessionState::Opened);
    // onLaunch was logged twice, yet the count is 1: globalData did not carry over from the
    // removed context.
    EXPECT_EQ(eval_in(home, "return getApp().globalData.launches;"), 1);
    EXPECT_TRUE(eventually([&] {
        return eval_in(home, "return getCurrentPages().map((p) => p.route).join();") == "pages/index/index";
    }));
}

}  // namespace
