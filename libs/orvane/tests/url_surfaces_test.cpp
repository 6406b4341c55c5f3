/*
 * Checks how a request for a URL surface ends: in a browser tab that the surface adopts, in a web
 * view of its own, or in nothing. The first fixture builds requests for a running owner app and
 * reads the results from the returned description, the browser's tab list, the recording engine
 * and the log. The second fixture sends window and content widths for running apps and reads them
 * back from the primary surface's graph, which is shared state under its own mutex. Its last tests
 * start the home app's logic, which depends on a configuration installed for the whole process.
 */
#include "orvane/host/url_surfaces.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <cmath>
#include <limits>

#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/app_context/app_context.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_layout.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/webview/testing/webview_fixture.h"
#include "orvane/webview/webtag.h"

namespace orvane::host {
namespace {

using ovapp::SurfaceContentKind;
using ovapp::UrlSurfaceRequest;
using ovapp::WindowSizeClass;

webview::NavigationRequest navigation(std::string url) {
    webview::NavigationRequest r;
    r.url = std::move(url);
    return r;
}

class UrlSurfaces : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    // The base fixture comes up first, because the later steps use its platform_ and start_app.
    // The engine is cleared before any request, since expect_own_webview wants a LoadUrl count of
    // exactly one.
    void SetUp() override {
        RunningAppFixture::SetUp();
        engine_ = webview::testing::test_engine();
        webview::testing::test_host();
        engine_->clear();
        browser::testing::install_tab_webview_world(platform_);
        owner_ = start_app("app.owner");
    }
    void TearDown() override {
        ovapp::install_surface_context_change_hook(nullptr);
        browser::testing::destroy_tab_webviews();
        engine_->clear();
        RunningAppFixture::TearDown();
    }

    // Fills in what each request needs and leaves the other fields at their defaults for a test to
    // change. Without a tab id the browser is asked to open a tab; with one, that tab is the
    // candidate for adoption.
    UrlSurfaceRequest request(std::string url, std::optional<std::string> tab = std::nullopt) const {
        UrlSurfaceRequest r;
        r.url = std::move(url);
        r.owner_app_id = owner_->app_id();
        r.owner_session_id = owner_->session_id();
        r.browser_tab_id = std::move(tab);
        return r;
    }

    // The surface got a web view of its own, and the URL was loaded into it.
    void expect_own_webview(const std::optional<ovapp::UrlSurfaceWebView>& got, const UrlSurfaceRequest& asked) {
        // A failed ASSERT only leaves this helper, so a caller that goes on to use the web view
        // has to check it again.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->app_id, asked.owner_app_id);
        EXPECT_EQ(got->page, asked.url);
        EXPECT_EQ(got->instance, asked.owner_session_id);
        EXPECT_FALSE(got->tab_id);
        EXPECT_FALSE(got->close_hook);
        const auto webtag = webview::format_webtag(asked.owner_app_id, asked.url, asked.owner_session_id);
        // The load may reach the engine after the request has returned, so the count is awaited
        // and not read once.
        EXPECT_TRUE(engine_->wait_until(
            [&](const auto&) { return engine_->command_count(webtag, webview::WebViewCommandKind::LoadUrl) == 1; },
            ostrel::testing::kWaitLimit));
    }

    std::shared_ptr<webview::RecordingEngine> engine_;
    std::shared_ptr<ovapp::OvApp> owner_;
};

TEST_F(UrlSurfaces, ContentThatIsNotAUrlGetsNoWebView) {
    auto r = request("https://example.com/");
    // The URL and owner stay valid, so the content kind alone decides the result.
    r.content_kind = SurfaceContentKind::Browser;
    EXPECT_FALSE(provide_url_surface_webview(r));
}

TEST_F(UrlSurfaces, AStandaloneTabIsAdoptedAndClosingItsSurfaceClosesTheTab) {
    // The browser app has to run before open_tab; without it, opening a tab is refused, as the
    // fallback test below shows.
    auto browser_app = start_app("app.orvane.browser");
    browser::TabOptions standalone;
    standalone.standalone = true;
    auto tab = browser::open_tab("https://example.com/", standalone);
    ASSERT_TRUE(tab) << tab.error().to_string();

    // The id is padded with spaces on purpose: the result must name the bare tab id, so the
    // request's id is trimmed before the lookup.
    auto got = provide_url_surface_webview(request("https://example.com/", " " + *tab + " "));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->app_id, "app.orvane.browser");
    EXPECT_EQ(got->page, "/tabs/" + *tab);
    EXPECT_EQ(got->tab_id, *tab);
    // An adopted view belongs to the browser app, so the instance is the browser's session and not
    // the session of the owner that asked.
    EXPECT_EQ(got->instance, browser_app->session_id());
    ASSERT_TRUE(got->close_hook);

    ovapp::SurfaceWindowRecord record;
    record.webtag = "app.orvane.browser:" + got->page + "#1";
    record.web = true;
    // Closing by id reaches the tab only through this hook: the record stored under "surface-1"
    // carries it, and close_surface_by_id looks the record up.
    record.on_close = std::make_shared<const std::function<void()>>(got->close_hook);
    ovapp::insert_surface_window_record("surface-1", std::move(record));
    // An id without a record must leave the tab open, which shows that the second close is what
    // ends it.
    close_surface_by_id("surface-unknown");
    EXPECT_EQ(browser::list_browser_tabs().size(), 1u);
    close_surface_by_id("surface-1");
    EXPECT_TRUE(browser::list_browser_tabs().empty());
    EXPECT_FALSE(ovapp::find_surface_window_record("surface-1"));
}

TEST_F(UrlSurfaces, ADockedOrUnknownTabIsNotAdoptedAndWarnsOnce) {
    start_app("app.orvane.browser");
    auto docked = browser::open_tab("https://example.com/a");
    ASSERT_TRUE(docked) << docked.error().to_string();
    for (const std::string& tab : {*docked, std::string("tab-unknown")}) {
        log::testing::LogCapture logs;
        // The tab id goes into the URL to give each pass its own webtag. With one shared URL both
        // loads would count under the same webtag, and the helper's count of exactly one would not
        // hold.
        const auto asked = request("https://example.com/" + tab, tab);
        expect_own_webview(provide_url_surface_webview(asked), asked);
        EXPECT_EQ(logs.count(fmt::format("URL surface cannot adopt browser tab {}: not docked", tab)), 1u);
    }
    EXPECT_EQ(browser::list_browser_tabs().size(), 1u) << "the docked tab stays where it is";
}

TEST_F(UrlSurfaces, WithoutATabTheBrowserOpensAnOwnedTabThatIsAdopted) {
    start_app("app.orvane.browser");
    auto got = provide_url_surface_webview(request("https://example.com/owned"));
    ASSERT_TRUE(got && got->tab_id);
    EXPECT_EQ(got->app_id, "app.orvane.browser");
    // One listed tab with the returned id shows that the request opened a single tab and adopted
    // that same one.
    const auto tabs = browser::list_browser_tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].tab_id, *got->tab_id);
}

TEST_F(UrlSurfaces, AUrlCallbackPageGetsAStandaloneTabOfItsOwnerOutsideTheMainBrowser) {
    start_app("app.orvane.browser");
    auto asked = request("https://example.com/authorize");
    // This flag is the only difference from the owned-tab request above, so it accounts for the
    // different placement.
    asked.url_callback = true;
    auto got = provide_url_surface_webview(asked);
    ASSERT_TRUE(got && got->tab_id);
    EXPECT_EQ(got->app_id, "app.orvane.browser");
    EXPECT_EQ(browser::tab_placement(*got->tab_id), (browser::BrowserTabPlacement{true, false, true}));
    EXPECT_FALSE(browser::main_browser_current_tab()) << "the page is not a tab of the main browser";
    EXPECT_TRUE(browser::find_tabs_by_url("https://example.com/authorize").empty()) << "open-URL never reuses it";
    ASSERT_TRUE(got->close_hook);
    // The hook is called directly, without a surface record, and must close the tab by itself.
    got->close_hook();
    EXPECT_TRUE(browser::list_browser_tabs().empty());
}

TEST_F(UrlSurfaces, ABrowserRefusalFallsBackToAWebViewOfItsOwn) {
    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {"https://example.com/no-browser", "builtin ovapp source not registered: app.orvane.browser not found"},
        {"ORVANE://settings", "Unsupported operation: orvane:// navigation requires sealed native browser authority"},
    };
    for (const auto& c : cases) {
        log::testing::LogCapture logs;
        const auto asked = request(c.url);
        expect_own_webview(provide_url_surface_webview(asked), asked);
        EXPECT_EQ(logs.count(fmt::format("URL surface browser tab failed for {}: {}", c.url, c.error)), 1u) << c.url;
    }
}

TEST_F(UrlSurfaces, OwnWebViewsTakeFileUrlsOnlyWithLocalFiles) {
    for (const bool local_files : {false, true}) {
        // The flag is formatted into the URL ("files-false", "files-true"), so the second pass
        // finds its own web view and not the one left from the first.
        auto asked = request(fmt::format("https://example.com/files-{}", local_files));
        asked.local_files = local_files;
        // No browser app runs here, so the request falls back to a web view of its own, whose
        // handlers can be called directly.
        expect_own_webview(provide_url_surface_webview(asked), asked);
        auto view = webview::find_webview(webview::format_webtag(asked.owner_app_id, asked.url, asked.owner_session_id));
        ASSERT_NE(view, nullptr);
        const auto cancels = view->navigation_handler();
        ASSERT_TRUE(cancels);
        // True means the navigation is cancelled: with local_files false the file URL is stopped,
        // with true it goes through. The leading space and upper-case scheme must not hide that it
        // is a file URL.
        EXPECT_EQ(cancels(navigation(" FILE:///etc/hosts")), !local_files);
        EXPECT_FALSE(cancels(navigation("https://example.com/next")));
        const auto new_window = view->new_window_handler();
        ASSERT_TRUE(new_window);
        // The expected answer is the same in both passes, so local_files has no say in new
        // windows.
        EXPECT_TRUE(new_window("file:///tmp/x"));
    }
}

class PrimarySurfaceWidths : public ovapp::test::RunningAppFixture {
protected:
    std::shared_ptr<ovapp::SurfaceState> primary() {
        return ovapp::surface_state_for(ovapp::kPrimarySurfaceId, platform_);
    }
    // Takes graph_mutex itself, so call it only when the lock is not already held; the tests that
    // lock the graph do so in a block that ends first.
    double content_width() {
        auto state = primary();
        std::lock_guard lock(state->graph_mutex);
        return state->graph.reserved_width;
    }
};

TEST_F(PrimarySurfaceWidths, SizeClassMovesWithHysteresisAndTellsEveryRunningApp) {
    auto app = start_app("app.shop");
    // A second running app makes the hook count show that every running app is told, not just the
    // one whose window changed.
    start_app("app.other");
    int hook_calls = 0;
    ovapp::install_surface_context_change_hook([&](const std::shared_ptr<ovapp::OvApp>&) { ++hook_calls; });

    struct Step {
        double width;
        bool changed;
        WindowSizeClass size_class;
    };
    // Order matters, as each step starts from the class the one before it left. Growing from
    // Compact, 610 is not yet enough but 630 is; from Medium, 850 is not enough but 900 is. The
    // last step drops from Expanded to Compact at once, without stopping at Medium.
    const Step steps[] = {
        {500, true, WindowSizeClass::Compact},   {590, false, WindowSizeClass::Compact},
        {610, false, WindowSizeClass::Compact},  {630, true, WindowSizeClass::Medium},
        {850, false, WindowSizeClass::Medium},   {900, true, WindowSizeClass::Expanded},
        {500, true, WindowSizeClass::Compact},
    };
    int changes = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(apply_app_window_width("app.shop", step.width, 0), step.changed) << step.width;
        EXPECT_EQ(ovapp::surface_size_class(primary()), step.size_class) << step.width;
        changes += step.changed;
    }
    // Four steps change the class (500, 630, 900 and 500 again) and two apps run, so the hook is
    // called eight times.
    EXPECT_EQ(hook_calls, 2 * changes);
    EXPECT_FALSE(apply_app_window_width("app.not-running", 900, 0));
}

TEST_F(PrimarySurfaceWidths, TheFirstWidthPlacesTheAppsMainSurfaceAndPublishes) {
    auto app = start_app("app.shop");
    auto state = primary();
    // Read before the width is applied, so that a publication shows as a higher revision; how many
    // there are is left open.
    const auto revision = state->graph.presentation_revision;
    apply_app_window_width("app.shop", 700, 0);
    {
        std::lock_guard lock(state->graph_mutex);
        ASSERT_NE(ovapp::find_surface_node(state->graph, "app.shop"), nullptr);
        EXPECT_EQ(ovapp::surface_role_of(state->graph, "app.shop"), 0);
    }
    EXPECT_GT(state->graph.presentation_revision, revision);
}

TEST_F(PrimarySurfaceWidths, ContentWidthIsClampedToTheWindow) {
    start_app("app.shop");
    apply_app_window_width("app.shop", 700, 1000);
    EXPECT_EQ(content_width(), 700);
    // Finite values are clamped to the range from 0 to the window's 700, so 701 gives 700 and -5
    // gives 0. Infinity is not clamped to 700 but becomes 0, as NaN does.
    const std::pair<double, double> cases[] = {
        {-5, 0}, {300, 300}, {701, 700}, {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [given, stored] : cases) {
        set_app_content_width("app.shop", given);
        EXPECT_EQ(content_width(), stored) << given;
    }
    // The last case left 0 behind, so a width of 10 wrongly applied for an app that does not run
    // would show.
    set_app_content_width("app.not-running", 10);
    EXPECT_EQ(content_width(), 0);
}

TEST_F(PrimarySurfaceWidths, TheHomeSurfaceLeavesTheSidebarItsWidth) {
    start_app("app.shop");
    resize_home_control_surface("app.shop", 900.0, 240);
    EXPECT_EQ(content_width(), 240);
    {
        auto state = primary();
        std::lock_guard lock(state->graph_mutex);
        EXPECT_EQ(state->graph.window_width, 900);
    }
    // With no window width given, the content width still moves from 240 to 44.
    resize_home_control_surface("app.shop", std::nullopt, 44);
    EXPECT_EQ(content_width(), 44) << "without the window's width only the sidebar's is applied";
}

TEST_F(PrimarySurfaceWidths, HomeLogicNeedsAConfiguredHomeApp) {
    // The configuration belongs to the process, so this case can only be tested while no other
    // test has installed one.
    if (app_context::installed_app_config()) GTEST_SKIP() << "this process installed a host configuration already";
    auto started = start_home_ovapp_logic();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), (HomeLogicError{HomeLogicError::Kind::NotConfigured, "home ovapp is not configured"}));
}

TEST_F(PrimarySurfaceWidths, HomeLogicStartsTheRunningHomeAppAndFiresOnLaunchOnce) {
    if (!app_context::installed_app_config()) {
        app_context::AppConfig config;
        config.product_name = "Ostrel";
        config.product_version = "1.0.0";
        config.home_app_id = "app.test.home";
        config.home_app_version = "1.0.0";
        ASSERT_TRUE(app_context::install_app_config(std::move(config)));
    }
    // Read back instead of repeating the literal, because an earlier configuration may name a
    // different home app.
    const auto home = app_context::home_app_id();
    ASSERT_TRUE(home);
    auto not_ready = start_home_ovapp_logic();
    ASSERT_FALSE(not_ready);
    EXPECT_EQ(not_ready.error(),
              (HomeLogicError{HomeLogicError::Kind::NotReady, fmt::format("home ovapp '{}' is not ready", *home)}));

    const auto app = start_app(*home);
    ASSERT_TRUE(app);
    // Starting the app does not open its session, so the Opening state at the end comes from the
    // home logic.
    ASSERT_EQ(app->session_state(), ovapp::SessionState::Closed);
    // Both calls must succeed, yet the event list holds a single onLaunch, so a repeated start is
    // harmless.
    ASSERT_TRUE(start_home_ovapp_logic());
    ASSERT_TRUE(start_home_ovapp_logic());
    EXPECT_EQ(app_events(), std::vector<std::string>{"onLaunch:"});
    // The logic runs ahead of the page's open as part of the session's opening.
    EXPECT_EQ(app->session_state(), ovapp::SessionState::Opening);
}

}  // namespace
}  // namespace orvane::host
