/*
 * Hands navigation events straight to a TabNavigationDelegate and checks two results: the calls
 * its fake host recorded and what the tab table says about the tab. The tab is a real one opened
 * in a running browser app, while the events, their navigation ids and the view ids are made up by
 * the tests. A failure counts only for the navigation started last, so each start comes before the
 * failure or finish with its id. Host calls pile up across a test, which clears them before
 * checking a new step.
 */
#include "orvane/browser/tab_delegate.h"

#include <gtest/gtest.h>

#include "browser_fakes.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/browser/testing/tab_webview_world.h"

namespace orvane::browser {
namespace {

using webview::NavigationEvent;

// Owns a delegate for one open tab; the delegate shares the fake host and the document table with
// the fixture.
class TabDelegate : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    testing::TestBrowser browser_;
    void SetUp() override {
        RunningAppFixture::SetUp();
        testing::install_tab_webview_world(platform_);
        browser_app = start_app(kBrowserAppId);
        auto opened = open_tab("https://start.example/");
        ASSERT_TRUE(opened);
        tab = *opened;
        // Valid only because the tab was just opened; the delegate gets this generation pair in
        // its config, and the tests pass the same one when they update the tab.
        pair = *tab_generation(tab);
        delegate = std::make_unique<TabNavigationDelegate>(
            TabDelegateConfig{tab, tab_page_path(tab), pair, false, std::make_shared<UrlCallbackRecord>(), table},
            host);
        // View 11 is the tab's current one from here on; the tests use another number for a web
        // view that is not.
        delegate->set_current_view(11);
    }
    void TearDown() override {
        // The delegate goes first, while the web views, the app and the platform under it still
        // exist.
        delegate.reset();
        testing::destroy_tab_webviews();
        browser_app.reset();
        RunningAppFixture::TearDown();
    }
    void fail(std::uint64_t id, std::optional<std::string> url) {
        delegate->on_navigation_event({NavigationEvent::Failed{"net error", std::move(url), {}, id}});
    }
    void start(std::uint64_t id, std::string url) { delegate->on_navigation_event({NavigationEvent::Started{url, id}}); }

    std::shared_ptr<ovapp::OvApp> browser_app;
    std::string tab;
    TabGeneration pair;
    std::shared_ptr<BrowserDocumentTable> table = std::make_shared<BrowserDocumentTable>();
    std::shared_ptr<fakes::DelegateFake> host = std::make_shared<fakes::DelegateFake>();
    std::unique_ptr<TabNavigationDelegate> delegate;
};

TEST_F(TabDelegate, AFailedLoadShowsTheErrorPageOnceWithTheAddressEscapedAndItsTitle) {
    // Holds every character that matters in HTML here: angle brackets, a quote and an ampersand.
    const std::string failing = R"(https://down.example/?q=<script>"&x)";
    start(1, failing);
    fail(1, failing);
    ASSERT_EQ(host->html.size(), 1u);
    // The page is unbound before the error page is loaded, so the order of the two calls is part
    // of the check.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"unbind", "load_html orvane://browser/load-error"}));
    const auto& page = host->html[0];
    EXPECT_EQ(page.find("<script>\""), std::string::npos) << "the address is escaped";
    EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<h1>Couldn't load this page</h1>"), std::string::npos);
    EXPECT_TRUE(delegate->showing_load_error());
    const auto info = tab_info_by_id(tab);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Couldn't load this page");
    EXPECT_EQ(info->current_url, failing);

    // The error page's own address and title never replace the tab's.
    TabPageEvent url_event;
    url_event.text = "orvane://browser/load-error";
    // The third field tells the update that an error page is showing, and that is what keeps its
    // address out of the tab.
    apply_tab_page_event({tab, pair, delegate->showing_load_error()}, url_event);
    EXPECT_EQ(tab_info_by_id(tab)->current_url, failing);

    // The error page loads; its own events show nothing more.
    start(2, "orvane://browser/load-error");
    delegate->on_navigation_event({NavigationEvent::Finished{"orvane://browser/load-error", 2}});
    // The trailing slash differs from the address that was started, and it must still be
    // recognized as the error page.
    fail(2, "orvane://browser/load-error/");
    EXPECT_EQ(host->html.size(), 1u) << "nothing loaded for the repeat";

    // A failure reported while the page shows clears the flag, so the next one shows it again.
    start(3, "orvane://browser/load-error");
    // Id 9 was never started and 3 is the current navigation, so no page is loaded; the flag falls
    // all the same. That is why the failure of navigation 4 below brings the count to 2.
    fail(9, failing);
    EXPECT_FALSE(delegate->showing_load_error());
    EXPECT_EQ(host->html.size(), 1u);
    start(4, "https://retry.example/");
    fail(4, "https://retry.example/");
    EXPECT_EQ(host->html.size(), 2u);
    // A failure of a navigation that is not followed shows nothing.
    start(5, "https://other.example/");
    // Navigation 5 has taken over, so this late failure of 4 is ignored.
    fail(4, "https://retry.example/");
    EXPECT_EQ(host->html.size(), 2u);
}

TEST_F(TabDelegate, InternalAddressesComeBackAsTrustedLoadsAndOrdinaryOnesUnbindThePage) {
    std::vector<std::string> history;
    ASSERT_TRUE(set_load_finished_history_hook(
        [&](std::string_view url, std::string_view title) { history.push_back(fmt::format("{}|{}", url, title)); }));
    ASSERT_TRUE(set_document_script_provider([] { return std::vector<std::string>{"s1", "s2"}; }));

    // Back in history to an internal address, without a prepared document.
    start(1, "orvane://settings");
    delegate->on_navigation_event({NavigationEvent::Finished{"orvane://settings", 1}});
    // An internal address gets neither of the two document scripts; the host is asked to replace
    // the load instead.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"unbind", "replace orvane://settings restored internal"}));

    host->calls.clear();
    // The title has to be in the tab table before the finish, since the history hook is handed the
    // title stored there.
    update_tab_page_info(tab, pair, "https://a.example/", "A title");
    start(2, "https://a.example/");
    delegate->on_navigation_event({NavigationEvent::Finished{"https://a.example/", 2}});
    EXPECT_EQ(host->calls, (std::vector<std::string>{"script s1", "script s2", "unbind"}));
    // A single entry although two loads finished: the internal address was not put into the
    // history.
    EXPECT_EQ(history, (std::vector<std::string>{"https://a.example/|A title"}));

    // A crashed renderer brings back an internal page only, and only for the current web view.
    host->calls.clear();
    // 12 is not the current view and is ignored for that; 11 is, but its tab belongs to an
    // ordinary site. The two calls do nothing for different reasons.
    delegate->on_renderer_terminated(12);
    delegate->on_renderer_terminated(11);
    EXPECT_TRUE(host->calls.empty()) << "https://start.example/ is pending: an ordinary site is left alone";
    delegate->on_document_restored(11, "orvane://newtab");
    EXPECT_EQ(host->calls, (std::vector<std::string>{"unbind", "replace orvane://newtab restored document"}));
}

}  // namespace
}  // namespace orvane::browser
