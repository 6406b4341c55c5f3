/*
 * Feeds web view visibility reports, each a webtag and a flag, to on_webview_visibility and checks
 * its two effects: the visibility stored on a page instance, and the onShow and onHide events the
 * app gets. The fixture opens a session and drains its events first, so what a test reads comes
 * from its own reports. The later tests cover reports that must be dropped because the instance,
 * session, app or webtag does not fit.
 */
#include "orvane/host/visibility.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"

namespace orvane::host {
namespace {

using ovapp::PageVisibility;
using ovapp::SessionState;

class WebViewVisibility : public ovapp::test::RunningAppFixture {
protected:
    // A running app with an open session on its entry page; the open's own
    // events are drained.
    std::shared_ptr<ovapp::OvApp> open_app() {
        auto app = start_app("app.shop");
        // EXPECT is used because a gtest ASSERT cannot return from a function that gives a value.
        auto opened = ovapp::open_ovapp_session(app, ovapp::StartupOptions{});
        EXPECT_TRUE(opened) << (opened ? "" : ovapp::to_string(opened.error()));
        app_events();
        return app;
    }

    // Names a path and a session but no page instance: for session 7, "app.shop:pages/home#7".
    static std::string tag(const ovapp::OvApp& app, std::string_view path) {
        return fmt::format("{}:{}#{}", app.app_id(), path, app.session_id());
    }

    static PageVisibility visibility_of(const ovapp::PageInstance& page) {
        std::lock_guard lock(page.state_mutex);
        return page.state.visibility;
    }
};

TEST_F(WebViewVisibility, TwoPagesShowOnceAndHideOnceAfterTheSecond) {
    auto app = open_app();
    struct Step {
        std::string_view path;
        bool visible;
        std::vector<std::string> events;
    };
    // The app is shown when its first page becomes visible and hidden when its last one goes. Home
    // and detail make two visible pages; hiding home leaves one, so nothing is sent, and hiding
    // detail leaves none, which gives onHide. The repeated home report must not count twice, or
    // that onHide would never come.
    const Step steps[] = {
        {"pages/home", true, {"onShow:foreground"}},
        {"pages/detail", true, {}},
        {"pages/home", true, {}},  // already visible
        {"pages/home", false, {}},
        {"pages/detail", false, {"onHide:background"}},
        {"pages/detail", false, {}},  // already hidden
        {"pages/detail", true, {"onShow:foreground"}},
    };
    for (const auto& step : steps) {
        on_webview_visibility(tag(*app, step.path), step.visible);
        EXPECT_EQ(app_events(), step.events) << step.path << " visible=" << step.visible;
    }
}

TEST_F(WebViewVisibility, PageEventsReachThePageOfThePathOrTheExactlyNamedInstance) {
    auto app = open_app();
    auto page = ovapp::find_page_instance_by_path(*app, "pages/home");
    ASSERT_NE(page, nullptr);

    on_webview_visibility(tag(*app, "pages/home"), false);
    EXPECT_EQ(visibility_of(*page), PageVisibility::Hidden);

    ovapp::apply_page_view_state(*page, PageVisibility::Hidden);
    {
        // Clearing the time first proves that the next report sets it. The block releases the lock
        // before that report, which updates the same field.
        std::lock_guard lock(page->binding_mutex);
        page->last_activity.reset();
    }
    on_webview_visibility(page->webtag, true);
    EXPECT_EQ(visibility_of(*page), PageVisibility::Visible);
    std::lock_guard lock(page->binding_mutex);
    EXPECT_TRUE(page->last_activity.has_value());
}

// Two instances of one path: a page web view's own key (path, "#", instance id)
// and the older "#id#N" key both reach their instance only.
TEST_F(WebViewVisibility, APageWebViewKeyReachesItsOwnInstanceOfASharedPath) {
    auto app = open_app();
    auto first = ovapp::find_page_instance_by_path(*app, "pages/home");
    ASSERT_NE(first, nullptr);
    auto second = ovapp::build_page(app, "pages/home");
    ASSERT_TRUE(ovapp::push_page_instance(*app, second));
    // The keys below could not tell the two pages apart if their webtags were equal.
    ASSERT_NE(first->webtag, second->webtag);

    const struct {
        std::string key;
        const ovapp::PageInstance* hidden;
    } cases[] = {
        {second->webtag, second.get()},
        {first->webtag, first.get()},
        {fmt::format("app.shop:pages/home#{}#{}", second->instance_id, app->session_id()), second.get()},
    };
    for (const auto& c : cases) {
        // Both pages are made visible again in each pass, so the hidden one can only come from
        // this pass's key.
        ovapp::apply_page_view_state(*first, PageVisibility::Visible);
        ovapp::apply_page_view_state(*second, PageVisibility::Visible);
        on_webview_visibility(c.key, false);
        for (const auto* page : {first.get(), second.get()})
            EXPECT_EQ(visibility_of(*page), page == c.hidden ? PageVisibility::Hidden : PageVisibility::Visible)
                << c.key << " page " << page->webtag;
    }
}

TEST_F(WebViewVisibility, AVisibleReportOfAnUnknownPageInstanceSendsNoAppEvent) {
    auto app = open_app();
    // App, path and session all fit and only the instance id is unknown, so the report must not
    // fall back to the page of that path.
    on_webview_visibility(fmt::format("app.shop:pages/home#no-such-page#{}", app->session_id()), true);
    EXPECT_TRUE(app_events().empty());
}

TEST_F(WebViewVisibility, AClosingSessionChangesNothing) {
    auto app = open_app();
    auto page = ovapp::find_page_instance_by_path(*app, "pages/home");
    ASSERT_NE(page, nullptr);
    // Starting from Hidden makes a wrongly applied visible report show up in the check.
    ovapp::apply_page_view_state(*page, PageVisibility::Hidden);
    app->set_session_state(SessionState::Closing);

    on_webview_visibility(tag(*app, "pages/home"), true);
    EXPECT_EQ(visibility_of(*page), PageVisibility::Hidden);
    EXPECT_TRUE(app_events().empty());
}

TEST_F(WebViewVisibility, AnotherSessionsWebtagOrAnAppThatDoesNotRunSendsNothing) {
    auto app = open_app();
    // Each report says visible, the kind that would bring an onShow if it were accepted. The
    // session id is off by one here, and the single check at the end covers all four reports.
    on_webview_visibility(fmt::format("app.shop:pages/home#{}", app->session_id() + 1), true);
    on_webview_visibility("app.other:pages/home#1", true);
    on_webview_visibility("app.shop:", true);  // no page path
    on_webview_visibility("no-colon", true);
    EXPECT_TRUE(app_events().empty());
}

}  // namespace
}  // namespace orvane::host
