// The host's answers to the shell about the in-app browser: its tab table as
// the chrome lists it, the main browser's selection, moves between the main
// browser and the side panel, the commands on a tab's web view, and the
// refusals of what is not built.
#include "shell/shell_services_host.h"

#include <gtest/gtest.h>

#include "orvane/browser/browser_app.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser/testing/tab_webview_world.h"
#include "orvane/browser/testing/test_browser.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "ostrel/testing/eventually.h"

namespace orvane::windows {
namespace {

using platform::PlatformError;
using Kind = webview::WebViewCommandKind;

// Tests open tabs through the free functions of browser:: and ask host_ about them, so the two
// must work on the same tab table. The table is not a member of the fixture, which is why TearDown
// has to empty it.
class HostBrowserTabs : public ovapp::test::RunningAppFixture {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    // The base fixture comes first, then the web-view world is installed into platform_, and only
    // then is the browser app started. The app's session id is later compared with each page's
    // instance and used to build web tags.
    void SetUp() override {
        RunningAppFixture::SetUp();
        browser::testing::install_tab_webview_world(platform_);
        browser_app_ = start_app(browser::kBrowserAppId);
        ASSERT_TRUE(browser_app_);
    }
    // Runs against the order of SetUp: tabs close first, then the web views are destroyed, then
    // the base fixture ends. The result of each close is dropped, because a failed close must not
    // stop the rest of the cleanup.
    void TearDown() override {
        for (const auto& tab : browser::list_browser_tabs()) (void)browser::close_tab(tab.tab_id, "test");
        browser::testing::destroy_tab_webviews();
        RunningAppFixture::TearDown();
    }

    // Gives back the new tab's id. A failed open is recorded with EXPECT, since a gtest ASSERT
    // cannot be used in a function that returns a value; the test then goes on with an empty id.
    std::string open(std::string_view url, browser::TabOptions options = {}) {
        auto opened = browser::open_tab(url, std::move(options));
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
        return opened.value_or("");
    }
    // The two flags are positional: ephemeral comes before url_callback, so a URL-callback tab
    // that is not ephemeral needs an explicit false first.
    std::string open_standalone(std::string_view url, bool ephemeral = false, bool url_callback = false) {
        browser::TabOptions options;
        options.standalone = true;
        options.ephemeral = ephemeral;
        options.url_callback = url_callback;
        return open(url, std::move(options));
    }

    std::shared_ptr<ovapp::OvApp> browser_app_;
    HostShellBrowser host_;
};

TEST_F(HostBrowserTabs, TheChromeListsEveryTabInOrderWithItsPageAndBrowserSession) {
    const auto main = open("https://example.com/a");
    const auto side = open_standalone("https://example.com/b");

    const auto tabs = host_.list_browser_tabs();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].tab_id, main);
    EXPECT_EQ(tabs[0].page_path, "/tabs/" + main);
    EXPECT_EQ(tabs[0].instance, browser_app_->session_id()) << "the page's web view belongs to the browser session";
    EXPECT_EQ(tabs[1].tab_id, side);
    EXPECT_FALSE(tabs[1].tab_handle) << "the browser keeps no favicon yet";

    EXPECT_FALSE(host_.is_standalone_tab(main));
    EXPECT_TRUE(host_.is_standalone_tab(side));
    // Blanks around an id are dropped before the lookup, so a padded id still finds its tab.
    EXPECT_TRUE(host_.browser_has_tab(" " + side + " ")) << "ids are canonical";
    EXPECT_FALSE(host_.browser_has_tab("tab-none"));
    // This id is malformed because of its dot, unlike "tab-none", which is well formed but
    // unknown. The plain bool cannot tell the two apart; docking gives them different errors.
    EXPECT_FALSE(host_.browser_has_tab("tab.1"));
}

TEST_F(HostBrowserTabs, TheMainBrowsersCurrentTabIsTheSelectedOneElseTheOldestMainTab) {
    EXPECT_EQ(host_.main_browser_current_tab(), std::nullopt);
    // Opened before both main tabs on purpose: it is the oldest tab of all, so the later fallback
    // to the oldest main tab also shows that standalone tabs are passed over.
    const auto side = open_standalone("https://example.com/side");
    EXPECT_EQ(host_.main_browser_current_tab(), std::nullopt) << "a standalone tab is never the main browser's";

    const auto first = open("https://example.com/1");
    const auto second = open("https://example.com/2");
    EXPECT_EQ(host_.main_browser_current_tab(), second) << "an opened tab is selected";
    host_.set_active_browser_tab(first);
    EXPECT_EQ(host_.main_browser_current_tab(), first);
    host_.set_active_browser_tab(side);
    EXPECT_EQ(host_.main_browser_current_tab(), first) << "a standalone tab does not take the selection";
    // Neither a standalone tab nor an unknown id moves the selection, and neither call reports
    // anything, so the unchanged current tab is the only evidence.
    host_.activate_tab_silently(side);
    host_.activate_tab_silently("tab-none");
    EXPECT_EQ(host_.main_browser_current_tab(), first);
    host_.activate_tab_silently(" " + second);
    EXPECT_EQ(host_.main_browser_current_tab(), second);

    // The closed tab is the selected one, so a new current tab has to be found. The side tab is
    // older than the first main tab but does not qualify.
    ASSERT_TRUE(host_.close_browser_tab(second));
    EXPECT_EQ(host_.main_browser_current_tab(), first) << "the oldest main tab takes over";
    EXPECT_TRUE(host_.close_browser_tab(second)) << "closing a tab that is gone already is done";
}

TEST_F(HostBrowserTabs, ASideSurfaceNamesItsTabInItsId) {
    // The prefix has to stand at the very start, so "surface:browser-tab:t" names no tab. What
    // follows is trimmed and lowercased, as "Tab-3" becomes "tab-3", and an empty rest or one with
    // a dot gives nullopt.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"browser-tab:Tab-3", "tab-3"}, {"browser-tab: tab_x ", "tab_x"}, {"browser-tab:", std::nullopt},
        {"browser-tab:a.b", std::nullopt}, {"surface:browser-tab:t", std::nullopt}, {"tab-3", std::nullopt},
    };
    for (const auto& [surface, tab] : cases) EXPECT_EQ(host_.surface_browser_tab_id(surface), tab) << surface;
}

TEST_F(HostBrowserTabs, ADockedTabLeavesTheMainBrowserAndComesBackSelected) {
    const auto stays = open("https://example.com/stays");
    const auto moves = open("https://example.com/moves");
    ASSERT_EQ(host_.main_browser_current_tab(), moves);

    // Docking turns a main tab into a standalone one. It was the selected tab, so the selection
    // falls back to the one main tab that is left.
    ASSERT_TRUE(host_.dock_browser_tab(moves, "app.home", 7));
    EXPECT_TRUE(host_.is_standalone_tab(moves));
    EXPECT_FALSE(host_.tab_bound_to_its_opener(moves)) << "it may go back to the main area";
    EXPECT_EQ(host_.main_browser_current_tab(), stays) << "the docked tab left the selection";
    // Docking twice is an error, unlike closing twice, which succeeds. A caller cannot simply
    // repeat the call.
    EXPECT_EQ(host_.dock_browser_tab(moves, "app.home", 7),
              std::unexpected(PlatformError::invalid_parameter("browser tab " + moves + " is already docked")));

    // The way back clears the standalone state and also selects the tab, although the other tab
    // held the selection while it was docked.
    ASSERT_TRUE(host_.move_tab_to_main_browser(moves));
    EXPECT_FALSE(host_.is_standalone_tab(moves));
    EXPECT_EQ(host_.main_browser_current_tab(), moves);
    ASSERT_EQ(host_.list_browser_tabs().back().tab_id, moves) << "it keeps its place in the tab order";
    // This direction answers with a ShellError whose text starts with "Invalid parameter: ", while
    // docking hands back a PlatformError. Callers of the two moves therefore handle different
    // error types.
    EXPECT_EQ(host_.move_tab_to_main_browser(moves),
              std::unexpected(ShellError::refused("Invalid parameter: browser tab " + moves + " is not docked")));
}

TEST_F(HostBrowserTabs, TabsBoundToTheirOpenerStayWhereTheyAreAndBadIdsAreRefused) {
    // Three tabs cover the reasons for staying put: a URL callback in the main browser, an
    // ephemeral standalone tab, and a standalone tab with both properties.
    browser::TabOptions callback;
    callback.url_callback = true;
    const auto main_callback = open("https://example.com/cb", callback);
    const auto ephemeral = open_standalone("https://example.com/e", true);
    const auto both = open_standalone("https://example.com/both", true, true);

    EXPECT_TRUE(host_.tab_bound_to_its_opener(main_callback));
    EXPECT_TRUE(host_.tab_bound_to_its_opener(ephemeral));
    // An unknown tab counts as not bound, so a false answer does not prove that the tab exists.
    EXPECT_FALSE(host_.tab_bound_to_its_opener("tab-none"));

    EXPECT_EQ(host_.dock_browser_tab(main_callback, "app.home", 7),
              std::unexpected(
                  PlatformError::not_supported("a URL-callback or ephemeral tab cannot move into the side panel")));
    EXPECT_FALSE(host_.is_standalone_tab(main_callback)) << "a refusal changes nothing";
    // The form of an id is judged before the table is searched: "tab.1" is an invalid parameter,
    // while the well-formed "tab-none" is reported as not found.
    EXPECT_EQ(host_.dock_browser_tab("tab.1", "app.home", 7),
              std::unexpected(PlatformError::invalid_parameter("invalid tab id: tab.1")));
    EXPECT_EQ(host_.dock_browser_tab("tab-none", "app.home", 7),
              std::unexpected(PlatformError::asset_not_found("browser tab tab-none")));

    // A tab that is not there is told apart from one that may not move.
    const std::pair<std::string, ShellError> moves[] = {
        {both, ShellError::refused("Unsupported operation: a URL-callback tab cannot move into the main browser")},
        {ephemeral, ShellError::refused("Unsupported operation: an ephemeral tab cannot move into the main browser")},
        {"tab-none", ShellError::not_found("browser tab tab-none not found")},
        {"tab.1", ShellError::refused("Invalid parameter: invalid tab id: tab.1")},
    };
    // The tab with both properties gets the URL-callback text, so that reason wins over the
    // ephemeral one. Only the missing tab yields not_found; the malformed id is a refusal like the
    // others.
    for (const auto& [tab, error] : moves)
        EXPECT_EQ(host_.move_tab_to_main_browser(tab), std::unexpected(error)) << tab;
    EXPECT_TRUE(host_.is_standalone_tab(ephemeral));
}

TEST_F(HostBrowserTabs, NavigationSendsTheTabToAWebAddressButNeverToAnInternalPage) {
    const auto tab = open("https://example.com/old");
    EXPECT_EQ(host_.navigate_tab(tab, "ORVANE://settings"),
              std::unexpected(ShellError::refused(
                  "Unsupported operation: orvane:// navigation requires sealed native browser authority")));
    ASSERT_TRUE(host_.navigate_tab(tab, "https://example.com/new"));
    // The tab is closed so that its address can be read from the newest entry of the recently
    // closed list, which should hold the new address and not the one it was opened with.
    ASSERT_TRUE(host_.close_browser_tab(tab));
    const auto closed = browser::list_recently_closed_tabs();
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.front().url, "https://example.com/new") << "the tab was sent to the new address";

    const auto side = open_standalone("https://example.com/side");
    EXPECT_FALSE(host_.navigate_tab(side, "https://example.com/other")) << "a standalone tab is not the main browser's";
}

TEST_F(HostBrowserTabs, TabCommandsDiscardAndRestoreActOnTheTabsOwnWebView) {
    auto& engine = browser::testing::tab_webview_engine();
    // The order of opening matters: the tab opened last is the selected one, so the first can be
    // discarded and the second cannot.
    const auto background = open("https://example.com/bg");
    const auto active = open("https://example.com/active");
    // A web view is found by its tag, built from the tab's page path and the browser app's session
    // id. Both the engine's command counts and the web-view lookups below use this tag.
    const auto webtag = [&](const std::string& tab) {
        return browser::tab_webtag(browser::tab_page_path(tab), browser_app_->session_id());
    };
    // The startup task has loaded the tab's address.
    const auto started = [&](const std::string& tab, std::string_view url) {
        // Polls for up to 30 seconds until two things hold together: the tab's web view got a
        // LoadUrl command, and the tab's record shows the expected address.
        return ostrel::testing::eventually(
            [&] {
                const auto info = browser::tab_info_by_id(tab);
                return engine.command_count(webtag(tab), Kind::LoadUrl) > 0 && info && info->current_url == url;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(started(background, "https://example.com/bg"));
    ASSERT_TRUE(started(active, "https://example.com/active"));

    using Command = HostShellBrowser::TabCommand;
    const std::pair<Command, Kind> commands[] = {
        {Command::Back, Kind::GoBack}, {Command::Forward, Kind::GoForward}, {Command::Reload, Kind::Reload}};
    for (const auto& [command, kind] : commands) {
        EXPECT_TRUE(host_.run_tab_command(active, command));
        // Exactly one, because each command runs once on this tab and the three kinds are counted
        // apart from each other and from LoadUrl.
        EXPECT_EQ(engine.command_count(webtag(active), kind), 1u);
        EXPECT_EQ(host_.run_tab_command("tab-none", command),
                  std::unexpected(ShellError::not_found("browser tab not found: tab-none")));
    }

    EXPECT_EQ(host_.discard_browser_tab(active), std::unexpected(ShellError::refused("cannot discard the active browser tab")));
    EXPECT_EQ(host_.discard_browser_tab("tab-none"), std::unexpected(ShellError::not_found("browser tab not found: tab-none")));
    // Discarding removes the web view but keeps the tab, which is why it can still be restored by
    // its id further down.
    ASSERT_TRUE(host_.discard_browser_tab(background));
    EXPECT_FALSE(webview::find_webview(webtag(background))) << "a discarded tab's web view is gone";
    // A command on a discarded tab fails instead of creating a web view as a side effect; the
    // lookup that follows confirms it. Only an explicit restore makes one.
    EXPECT_FALSE(host_.run_tab_command(background, Command::Reload)) << "reload does not bring it back";
    EXPECT_FALSE(webview::find_webview(webtag(background)));

    // Restoring makes a new web view that shows the address the tab had.
    engine.clear();
    // The engine is cleared first because started() is content with any LoadUrl count above zero,
    // which the tab's first load had already met.
    ASSERT_TRUE(host_.restore_browser_tab(background));
    EXPECT_TRUE(started(background, "https://example.com/bg"));
    EXPECT_TRUE(webview::find_webview(webtag(background)));
    // The text here carries no tab id, unlike the not-found answers of the commands and of
    // discarding.
    EXPECT_EQ(host_.restore_browser_tab("tab-none"), std::unexpected(ShellError::not_found("browser tab not found")));
}

TEST(HostBrowserAddresses, TwoAddressesOfOnePageShareTheirNormalisedForm) {
    HostShellBrowser browser;
    // Blanks and the fragment go, scheme and authority are lowercased with any user part, and path
    // and query keep their case. One trailing slash is cut, even inside a query: "//" leaves "/",
    // and "?q=1/" becomes "?q=1". Without "://" nothing is lowercased, so "Example.COM/Path/" only
    // loses its slash.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" HTTPS://User@Example.COM:8080/Path?Q=A#frag ", "https://user@example.com:8080/Path?Q=A"},
        {"https://example.com//", "https://example.com/"},
        {"https://example.com/?q=1/", "https://example.com/?q=1"},
        {"https://Example.com?Q", "https://example.com?Q"},
        {"Example.COM/Path/", "Example.COM/Path"},
        {"about:blank#x", "about:blank"},
        {"  ", ""},
    };
    for (const auto& [url, key] : cases) EXPECT_EQ(browser.normalised_url(url), key) << url;
}

TEST(HostBrowserAddresses, BookmarksAndFaviconsRefuseEveryChangeWhileTheirStoresAreNotThere) {
    // The directory is recorded for the whole process, so an earlier test in the same run may have
    // set it. The refusals below hold only while there is none.
    if (browser_shell::bookmarks_data_dir()) GTEST_SKIP() << "this process recorded an app data directory";
    log::testing::LogCapture logs;
    HostShellBrowser browser;
    const auto refused = ShellError::unavailable("bookmarks are not available");
    EXPECT_EQ(browser.toggle_bookmark("https://example.com/", "Example"), std::unexpected(refused));
    EXPECT_EQ(browser.bookmark_page("https://example.com/", "Example"), std::unexpected(refused));
    EXPECT_EQ(browser.set_bookmark_pinned("b1", true), std::unexpected(refused));
    // The call's outcome shows only in the log here, so the capture set up above is what proves
    // that the command was dropped quietly.
    browser.handle_bookmarks_command(R"({"op":"setPinned","id":"b1","pinned":false})");
    EXPECT_EQ(logs.count_containing("[BrowserBookmarks]"), 0u) << "dropped before start-up, without a line";
    EXPECT_TRUE(browser.bookmarks_snapshot().empty());
    EXPECT_FALSE(browser.is_bookmarked("https://example.com/"));
    // Favicons have no error to return: storing answers false and looking up gives an empty
    // string.
    EXPECT_FALSE(browser.cache_favicon("https://example.com/", {0x89, 0x50}));
    EXPECT_EQ(browser.cached_favicon("https://example.com/"), "");
}

}  // namespace
}  // namespace orvane::windows
