/*
 * Checks which entry takes over when a browser tab, mini app or main surface goes away. The tests
 * put state into a fake service set, call one runtime function, then compare the ordered call
 * strings that services->take() hands back, so a change in call order fails as surely as a missing
 * call. Taking the calls also empties the record, which lets one test run several steps in a row.
 * The later tests drive the delayed close pass, either through a manual timer or by calling
 * reconcile_browser_close directly.
 */
#include "orvane/shell/runtime/succession.h"

#include <gtest/gtest.h>

#include "orvane/shell/runtime/browser_tabs.h"
#include "runtime_fixture.h"
#include "runtime_internal.h"

namespace orvane::shell::runtime::test {
namespace {

using namespace std::chrono_literals;
namespace chrome = windows::chrome;

// Replaces the whole remembered order through the mutation callback instead of merging into it, so
// a second call in the same test starts from exactly the given keys.
void set_sidebar_order(std::vector<std::string> keys) {
    (void)detail::remember_order([&](std::vector<std::string>& order) { order = keys; });
}

// Gives the tests a running app.home as the home control app. reconcile_browser_close and
// browser_tabs_changed take no owner argument, yet their expected calls name app.home, so this
// set-up has to come before them.
class Succession : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
        chrome::set_home_control_app_id("app.home");
    }
};

// ---- successors -----------------------------------------------------------------------

TEST_F(Succession, TheSuccessorIsTheNearestAcceptedKeyAfterElseBefore) {
    // For closing "b" with b, c and d excluded, the search passes c and d going forward, turns
    // back from b and stops at a. With all four keys excluded, both directions run out and the
    // result is empty.
    set_sidebar_order({"a", "b", "c", "d"});
    struct Case {
        KeySet excluded;
        std::string closing;
        std::optional<std::string> successor;
    };
    const std::vector<Case> cases = {
        {{"b"}, "b", "c"},
        {{"d"}, "d", "c"},            // the last key: the one just before
        {{"b", "c", "d"}, "b", "a"},  // excluded keys skipped both ways
        {{"x"}, "x", std::nullopt},   // not in the order
        {{"a", "b", "c", "d"}, "c", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(successor_main_key(c.excluded, c.closing), c.successor) << c.closing;
    set_sidebar_order({"only"});
    // A one-entry order has no neighbour on either side once its own key is excluded.
    EXPECT_EQ(successor_main_key(single_key_set("only"), "only"), std::nullopt);
}

// A "surface:" successor is a declared main surface: it is activated as one,
// never looked up as a browser tab.
TEST_F(Succession, ASurfaceSuccessorIsActivatedAsAMainSurface) {
    // app.mail has to be running for the activation to reach present_main; the next test shows an
    // app that is not running going through open_pinned instead.
    services->apps.emplace("app.mail", running("app.mail"));
    services->main_surfaces["mail"] = chrome::OvappContent{"app.mail", std::nullopt};
    present_successor_key("app.home", "surface:mail");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"activate_surface app.home mail", "present_main app.mail",
                                                          "relayout app.home", "relayout app.mail"}));
    // The silent log matters as much as the calls: the "surface:" key was resolved without a
    // warning on the way.
    EXPECT_TRUE(log_lines().empty());
}

// The form of the key picks the route: an "ovapp:" prefix leads to an app, a bare id to a browser
// tab, and no key at all to leaving the browser.
TEST_F(Succession, OtherSuccessorKindsReachTheirOperations) {
    services->tabs = {browser_tab("t1")};
    present_successor_key("app.home", "ovapp:app.mail");  // not running: opened as the main
    EXPECT_EQ(services->take(), std::vector<std::string>{"open_pinned app.mail"});
    present_successor_key("app.home", "t1");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"restore_tab t1", "set_active t1"}));
    // Gives the empty successor a presentation to end; without it the check that the presented id
    // is cleared would show nothing.
    set_presented_browser_tab("t1");
    present_successor_key("app.home", std::nullopt);  // none: the browser presentation ends
    EXPECT_EQ(presented_browser_tab_id(), std::nullopt);
    // No current main is set here, so the group restore is tried first and the owner app.home is
    // presented as the fallback, as in the "owner as fallback" row further down.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"restore_group", "present_main app.home"}));
}

// ---- closing tab-strip entries --------------------------------------------------------

TEST_F(Succession, ClosingThePresentedTabPresentsTheSuccessorChosenBeforeTheClose) {
    services->tabs = {browser_tab("t1"), browser_tab("t2"), browser_tab("t3")};
    // The successor comes from this order: t2 is followed by t3, so t3 wins over t1 although both
    // are open neighbours.
    set_sidebar_order({"ovapp:app.home", "t1", "t2", "t3"});
    set_presented_browser_tab("t2");
    close_browser_tab_entry("app.home", "t2");
    // The close is recorded before the successor is restored, and a single relayout ends the
    // sequence.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_tab t2", "restore_tab t3", "set_active t3",
                                                          "relayout app.home"}));

    // A background tab closes alone; the presented one stays.
    close_browser_tab_entry("app.home", "t1");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_tab t1", "relayout app.home"}));
    // The presented id still reads t2: showing t3 above recorded set_active t3 but did not move
    // this id. That is why t1 counted as a background tab in the second close.
    EXPECT_EQ(presented_browser_tab_id(), "t2");
}

// Compact tabs do not keep the browser open. The tab being closed here is not the presented one,
// yet the presentation ends because c1 alone is left.
TEST_F(Succession, ClosingTheLastOrdinaryTabBehindACompactOneLeavesTheBrowser) {
    services->tabs = {browser_tab("t1"), browser_tab("c1", std::nullopt, true)};
    // A running current main is the first choice when leaving the browser, which is why the
    // expected calls hold no restore_group.
    services->current_main = "app.home";
    set_presented_browser_tab("c1");
    close_browser_tab_entry("app.home", "t1");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_tab t1", "present_main app.home", "relayout app.home"}));
    EXPECT_EQ(presented_browser_tab_id(), std::nullopt);

    // A compact-group close while the presented tab is not in that group does nothing.
    services->tabs = {browser_tab("t1"), browser_tab("c1", std::nullopt, true)};
    set_presented_browser_tab("t1");
    close_compact_browser_tab("app.home", "c1");
    // Not even a relayout is recorded, so the function returns before it touches anything.
    EXPECT_TRUE(services->take().empty());

    // Closing the presented compact tab: the successor comes from its group, in tab order.
    services->tabs = {browser_tab("c1", std::nullopt, true), browser_tab("t1"), browser_tab("c2", std::nullopt, true)};
    set_presented_browser_tab("c1");
    close_compact_browser_tab("app.home", "c1");
    // t1 sits between the two compact tabs but is ordinary, so the choice skips it and lands on
    // c2.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_tab c1", "restore_tab c2", "set_active c2",
                                                          "relayout app.home"}));
}

TEST_F(Succession, InBrowserOnlyModeTheOnlyOrdinaryTabIsResetNotClosed) {
    set_browser_only_mode(true);
    services->tabs = {browser_tab("t1"), browser_tab("c1", std::nullopt, true)};
    // c1 does not count as an ordinary tab, so t1 is the only one. True tells the caller the close
    // was dealt with by navigating the tab to a blank page.
    EXPECT_TRUE(reset_browser_only_root_tab("t1", false));
    EXPECT_FALSE(reset_browser_only_root_tab("c1", true));
    EXPECT_EQ(services->take(), std::vector<std::string>{"navigate t1 about:blank"});
    // With a second ordinary tab, closing t1 would no longer empty the window, so the reset
    // declines and returns false.
    services->tabs.push_back(browser_tab("t2"));
    EXPECT_FALSE(reset_browser_only_root_tab("t1", false));
    set_browser_only_mode(false);
    EXPECT_FALSE(reset_browser_only_root_tab("t1", false));
}

TEST_F(Succession, ClosingTheMainMiniAppPresentsTheNextEntry) {
    services->apps.emplace("app.mail", running("app.mail"));
    services->tabs = {browser_tab("t1")};
    services->current_main = "app.mail";
    // This list is the gate for the close: app.else, absent from it further down, gets no calls at
    // all.
    services->shown_in_home = {"app.mail"};
    // The closing app comes first in the order, so the entry after it, tab t1, is the successor.
    set_sidebar_order({"ovapp:app.mail", "t1"});
    close_sidebar_ovapp("app.home", "app.mail");
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"close_ovapp app.mail", "close_surface app.home app.mail user", "restore_tab t1",
                                        "set_active t1", "relayout app.home"}));

    // Not shown in a main surface of the home window: nothing.
    close_sidebar_ovapp("app.home", "app.else");
    EXPECT_TRUE(services->take().empty());
}

// A surface can have two providers at once: the app in its content and a browser tab remembered
// for it. Both are closed after the surface itself, unless the app is the window's owner.
TEST_F(Succession, ClosingAMainSurfaceClosesItsProvidersButNeverTheOwner) {
    services->apps.emplace("app.mail", running("app.mail"));
    services->tabs = {browser_tab("t1")};
    services->main_surfaces["mail"] = chrome::OvappContent{"app.mail", std::nullopt};
    services->main_surfaces["self"] = chrome::OvappContent{"app.home", std::nullopt};
    // Ties t1 to the "mail" surface; this link is what makes close_tab t1 appear below, and it
    // must be gone after the close.
    remember_browser_main_tab("mail", "t1");
    (void)windows::testing::fake_backend().take_calls();

    close_main_surface_tab("app.home", "mail");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_surface app.home mail user", "close_tab t1",
                                                          "close_ovapp app.mail", "relayout app.home"}));
    EXPECT_EQ(browser_main_tab("mail"), std::nullopt);
    // Backend calls from the set-up were discarded above, so this list covers the close alone: the
    // surface is first checked for being open, then closed.
    EXPECT_EQ(windows::testing::fake_backend().take_calls(),
              (std::vector<std::string>{"is_surface_open mail", "close_surface mail"}));

    close_main_surface_tab("app.home", "self");
    // The surface's app is app.home, the owner, so no close_ovapp follows; closing it would take
    // down the window's own app.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"close_surface app.home self user", "relayout app.home"}));
}

// ---- leaving the browser ----------------------------------------------------------------

TEST_F(Succession, TheCoveredMainComesBackInItsOrderOfPreference) {
    // The group field is the answer the fake gives to restore_group: true means the group came
    // back, false that there was nothing to restore, and an error is logged before falling through
    // to the owner.
    struct Case {
        std::string name;
        std::optional<std::string> current;
        std::expected<bool, windows::WebViewError> group;
        std::optional<std::string> owner;
        std::vector<std::string> calls;
        std::vector<std::string> logs;
    };
    // The order under test is a live current main, then the group, then the owner. app.gone is not
    // among the running apps, so it fails both as current main and as fallback, and the warning
    // names it twice.
    const std::vector<Case> cases = {
        {"current main runs", "app.home", false, "app.home", {"present_main app.home"}, {}},
        {"group restored", std::nullopt, true, "app.home", {"restore_group"}, {}},
        {"owner as fallback", std::nullopt, false, "app.home", {"restore_group", "present_main app.home"}, {}},
        {"group error, then owner",
         std::nullopt,
         std::unexpected(windows::WebViewError::web_view("boom")),
         "app.home",
         {"restore_group", "present_main app.home"},
         {"WARN failed to restore covered main after browser exit: WebView error: boom"}},
        {"owner is the current main",
         "app.gone",
         false,
         "app.gone",
         {"restore_group"},
         {R"(WARN browser exit had no live ovapp main to restore (active=Some("app.gone"), fallback=Some("app.gone")))"}},
        {"nothing at all",
         std::nullopt,
         false,
         std::nullopt,
         {"restore_group"},
         {"WARN browser exit had no live ovapp main to restore (active=None, fallback=None)"}},
    };
    // All cases share one service set. Each overwrites both inputs, and reading the calls and logs
    // empties them, so a warning from one row does not leak into the next.
    for (const auto& c : cases) {
        services->current_main = c.current;
        services->group_restored = c.group;
        // The view points into the case's own string, which outlives the call; an empty owner
        // stays empty rather than becoming an empty string.
        std::optional<std::string_view> owner;
        if (c.owner) owner = *c.owner;
        restore_covered_main(owner);
        EXPECT_EQ(services->take(), c.calls) << c.name;
        EXPECT_EQ(log_lines(), c.logs) << c.name;
    }
}

// ---- the close pass ---------------------------------------------------------------------

TEST_F(Succession, ABurstOfTabChangesRunsOnePassAfterTheLast) {
    // One ordinary tab stays open, which selects the 180 ms delay; the second half of the test
    // removes it to get the immediate pass.
    services->tabs = {browser_tab("t1")};
    const auto before = browser_close_generation();
    browser_tabs_changed();
    timer->advance(50ms);
    browser_tabs_changed();
    timer->advance(50ms);
    browser_tabs_changed();
    // Each change raises the generation by one, and a pass does its work only if the generation it
    // was scheduled with is still the latest.
    EXPECT_EQ(browser_close_generation(), before + 3);
    // The changes come at 0, 50 and 100 ms, so their passes fall due at 180, 230 and 280 ms. At
    // 279 ms the first two have run without effect and the third is still waiting.
    timer->advance(179ms);  // 279 ms: the older passes found a newer generation
    EXPECT_TRUE(services->take().empty());
    timer->advance(1ms);  // 180 ms after the last change
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
    // Three delays were requested, one per change: older timers are not cancelled, they merely
    // find themselves outdated.
    EXPECT_EQ(timer->delays, std::vector<std::chrono::nanoseconds>(3, 180ms));

    // The last ordinary tab gone: the pass runs at once.
    services->tabs = {browser_tab("c1", std::nullopt, true)};
    browser_tabs_changed();
    timer->run_ready();
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
    EXPECT_EQ(timer->delays.back(), 0ns);

    // A pending suppression is consumed in place of the relayout.
    add_browser_close_suppression();
    // The suppression covers one pass: it swallows the relayout and is used up, so the check after
    // it finds none left.
    browser_tabs_changed();
    timer->run_ready();
    EXPECT_TRUE(services->take().empty());
    EXPECT_FALSE(consume_browser_close_suppression());
}

TEST_F(Succession, ThePassSweepsBrowserMainsWhoseTabIsGone) {
    services->tabs = {browser_tab("t1")};
    // A title the surface does not carry yet gives the pass something to publish for "live", whose
    // tab t1 is still open.
    services->tabs[0].title = "Docs";
    services->apps.emplace("app.mail", running("app.mail"));
    services->main_surfaces["next"] = chrome::OvappContent{"app.mail", std::nullopt};
    services->main_surfaces["root"] = chrome::BrowserContent{"https://example.com/root", false};
    // After "old" is closed, this entry marked current decides what is activated next, which leads
    // to app.mail.
    services->surface_entries["app.home"] = {{.surface_id = "next", .current = true, .main_area = true}};
    remember_browser_main_tab("live", "t1");
    // No open tab is called t9, so this link is the one the pass has to sweep.
    remember_browser_main_tab("old", "t9");

    reconcile_browser_close();
    // Titles are published first, then the dead surface is closed and the current one activated,
    // with one relayout at the end.
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"publish_surfaces app.home", "close_surface app.home old user",
                                        "activate_surface app.home next", "present_main app.mail",
                                        "relayout app.home"}));
    EXPECT_EQ(services->surface_texts["live"], "Docs");
    EXPECT_EQ(browser_main_tab("old"), std::nullopt);

    // An unchanged title is not published again; a root main the graph keeps is presented again.
    services->close_result = std::unexpected(ShellError::refused("the stable root main cannot be closed"));
    remember_browser_main_tab("root", "t8");
    reconcile_browser_close();
    // There is no publish_surfaces this time because "Docs" was already published. The address for
    // the new tab comes from the surface's browser content.
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"close_surface app.home root user",
                                        "open_tab https://example.com/root app.home/1 -> tab-1", "restore_tab tab-1",
                                        "set_active tab-1", "relayout app.home"}));
    // The link moves from the vanished t8 to the new tab; otherwise the next pass would sweep the
    // same surface again.
    EXPECT_EQ(browser_main_tab("root"), "tab-1");
}

TEST_F(Succession, AVanishedPresentedTabIsReplacedInBrowserOnlyModeElseLeft) {
    services->tabs = {browser_tab("t1"), browser_tab("t2")};
    services->current_tab = "t1";
    set_browser_only_mode(true);
    // t9 is not in the tab list, so the pass treats the presentation as vanished and falls back to
    // current_tab, t1.
    set_presented_browser_tab("t9");
    reconcile_browser_close();
    EXPECT_EQ(presented_browser_tab_id(), "t1");
    EXPECT_EQ(services->take(), (std::vector<std::string>{"restore_tab t1", "set_active t1", "relayout app.home"}));

    set_browser_only_mode(false);
    set_presented_browser_tab("t9");
    reconcile_browser_close();
    // current_tab is still t1, but outside browser-only mode it is not used: the presentation ends
    // and the covered main comes back.
    EXPECT_EQ(presented_browser_tab_id(), std::nullopt);
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"restore_group", "present_main app.home", "relayout app.home"}));
}

TEST_F(Succession, TheShownCompactTabLightsTheAsidePanelButtons) {
    services->tabs = {browser_tab("t1"), browser_tab("c1", std::nullopt, true)};
    services->tabs[1].can_go_back = true;
    // The tab's surface is addressed by a path holding its id, so making this tag visible is what
    // marks c1 as the shown compact tab.
    const auto tag = windows::format_webtag("app.orvane.browser", "/tabs/c1", 1);
    chrome::set_surface_visibility(tag, true);
    (void)windows::testing::fake_backend().take_calls();
    reconcile_browser_close();
    // The first flag follows can_go_back of c1; the ordinary tab t1 plays no part.
    EXPECT_EQ(aside_browser_nav_state(), (AsideBrowserNavState{true, false}));

    chrome::set_surface_visibility(tag, false);
    reconcile_browser_close();
    reconcile_browser_close();  // unchanged: no second refresh
    EXPECT_EQ(aside_browser_nav_state(), (AsideBrowserNavState{false, false}));
    auto refreshes = windows::testing::fake_backend().take_calls();
    // Other backend calls, such as those from the visibility change, are dropped so that the count
    // below covers header repaints alone.
    std::erase_if(refreshes, [](const std::string& c) { return !c.starts_with("repaint_surface_header"); });
    // Three passes give two repaints: one when the button lights up, one when it goes out, and
    // none for the repeated state. The parentheses build a vector of two equal strings.
    EXPECT_EQ(refreshes, std::vector<std::string>(2, "repaint_surface_header ov.aside-panel"));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
