// Bringing an app's logic back while its pages stay open: the launch and show
// again, a new service for every page, and the reload of the live pages.
#include <gtest/gtest.h>

#include "navigation_test_support.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/logic_restart.h"
#include "orvane/ovapp/session/page_launch.h"
#include "ostrel/testing/run_awaitable.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::eventually;

namespace {

// Checks the two halves of bringing logic back while a session is open: the hooks that
// restart_logic sends again, and the page services that rebuild_page_services asks for anew. The
// fixture plays the logic worker: requests are collected through sent(), and a test answers them,
// drops them or closes the session before it waits for the outcome. The pending restarts of a
// rebuild are moved into that wait, so each outcome needs a rebuild of its own.
class LogicRestart : public orvane::ovapp::test::SessionFixture {
protected:
    std::shared_ptr<OvApp> open_with_logic(std::string_view app_id) {
        auto app = start_app(app_id, R"(, "logic": true)");
        EXPECT_TRUE(app);
        // An EXPECT does not leave the function, so a missing app is returned as null and the
        // caller's assertion ends the test.
        if (!app) return nullptr;
        EXPECT_TRUE(open_ovapp_session(app, startup_options_from_path("pages/home")));
        return app;
    }
    // Answers the page-service requests sent so far with `reply`; how many.
    std::size_t answer_pages(appservice::CreatePageReply reply) {
        (void)sent();
        // Taken after sent() has collected what arrived and before the list is cleared. Callers
        // repeat the call until it gives the number they wait for.
        const auto count = page_service_requests_.size();
        for (auto& request : page_service_requests_) (void)request.reply.send(reply);
        page_service_requests_.clear();
        return count;
    }
    // The lock covers only the search; the returned shared pointer keeps the view alive after it
    // is released.
    std::shared_ptr<orvane::ovapp::test::ScriptRecorder> view_of(std::string_view path) {
        std::lock_guard lock(webviews_mutex_);
        for (const auto& [page_path, view] : webviews_)
            if (page_path == path) return view;
        return nullptr;
    }
    std::expected<void, OvAppError> await_restarts(const std::shared_ptr<OvApp>& app, PageServiceRebuild rebuild) {
        // Blocks the test until the coroutine ends, so the requests must have been answered or
        // dropped beforehand.
        return ostrel::testing::run_awaitable(await_page_service_restarts(app, std::move(rebuild)));
    }
};

TEST_F(LogicRestart, TheLogicLaunchesAgainAndAnAppInTheForegroundIsShownAgain) {
    auto app = open_with_logic("app.relaunch");
    ASSERT_TRUE(app);
    (void)sent();
    // The records of the opening were drained above, so the next sent() holds only the hooks of
    // the restart.
    app->foreground().store(true);
    ASSERT_TRUE(restart_logic(app));
    EXPECT_EQ(sent(), (std::vector<std::string>{"onLaunch:", "onShow:open"}));
    EXPECT_TRUE(app->launch_fired().load());

    app->foreground().store(false);
    ASSERT_TRUE(restart_logic(app));
    EXPECT_EQ(sent(), std::vector<std::string>{"onLaunch:"});
}

TEST_F(LogicRestart, EveryPageGetsANewServiceAndTheLivePagesReload) {
    auto app = open_with_logic("app.rebuild");
    ASSERT_TRUE(app);
    // This request belongs to the opening. Left unanswered, it would be counted together with the
    // one from the rebuild.
    ASSERT_TRUE(eventually([&] { return answer_pages({}) == 1; }));
    ASSERT_TRUE(eventually([&] {
        auto view = view_of("pages/home");
        return view && view->documents().size() == 1;
    }));
    auto home = *current_page_instance(*app);

    auto rebuild = rebuild_page_services(app, true);
    ASSERT_TRUE(rebuild);
    ASSERT_EQ(rebuild->size(), 1u);
    {
        // The page is reset at once, before its new service is answered. The block releases the
        // lock before the polling below.
        std::lock_guard lock(home->state_mutex);
        EXPECT_TRUE(home->state.unloaded);
        EXPECT_EQ(home->state.document_load_state, DocumentLoadState::NotStarted);
    }
    ASSERT_TRUE(eventually([&] { return answer_pages({}) == 1; }));
    ASSERT_TRUE(await_restarts(app, std::move(*rebuild)));
    EXPECT_EQ(view_of("pages/home")->documents().size(), 2u) << "the page's document is loaded again";

    // A worker that drops the answer.
    rebuild = rebuild_page_services(app, true);
    ASSERT_TRUE(rebuild);
    ASSERT_TRUE(eventually([&] {
        (void)sent();
        return page_service_requests_.size() == 1;
    }));
    // Clearing the list destroys the reply ends unanswered, which the wait reports as a cancelled
    // restart.
    page_service_requests_.clear();
    EXPECT_EQ(await_restarts(app, std::move(*rebuild)).error(), OvAppError::runtime("page service restart cancelled"));

    // An error answer is the wait's error.
    rebuild = rebuild_page_services(app, true);
    ASSERT_TRUE(rebuild);
    ASSERT_TRUE(eventually([&] { return answer_pages(std::unexpected(
                                     appservice::PageServiceError{appservice::PageServiceError::Kind::Script, "no such page"})) == 1; }));
    // The worker's text is passed on unchanged, but as a runtime error and without the Script
    // kind.
    EXPECT_EQ(await_restarts(app, std::move(*rebuild)).error(), OvAppError::runtime("no such page"));
}

TEST_F(LogicRestart, APageClosedWhileItsServiceIsMadeIsSkipped) {
    auto app = open_with_logic("app.closing");
    ASSERT_TRUE(app);
    ASSERT_TRUE(eventually([&] { return answer_pages({}) == 1; }));
    auto rebuild = rebuild_page_services(app, true);
    ASSERT_TRUE(rebuild);
    // The request must have arrived first, so that the closing falls between the asking and the
    // answer.
    ASSERT_TRUE(eventually([&] {
        (void)sent();
        return page_service_requests_.size() == 1;
    }));
    // The session ends: its pages go, and the dropped answer is not an error.
    ASSERT_TRUE(close_ovapp_session(*app, false));
    page_service_requests_.clear();
    EXPECT_TRUE(await_restarts(app, std::move(*rebuild)));
}

}  // namespace
