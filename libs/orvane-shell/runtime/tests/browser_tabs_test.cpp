/*
 * Covers browser tabs from the limit on live ones, through activation and presentation, to the tab
 * strip and opening pages. Reactivating a tab restores it, makes it active and runs the discard
 * pass at once; showing it is left to a timer task that retries until the web view can be
 * presented. That task lays a cover over a fresh surface, records the tab as presented and hands
 * it to the host. Tests advance a fake timer themselves and read the outcome from a Completion. A
 * newer activation supersedes a waiting one, so the order of calls decides which tab is shown.
 */
#include "orvane/shell/runtime/browser_tabs.h"

#include <gtest/gtest.h>

#include "orvane/browser/control_authority.h"
#include "orvane/browser/testing/test_browser.h"
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using namespace std::chrono_literals;

// The fakes look up web views by this tag, so it has to equal the one the runtime forms for the
// tab, or add_live would describe a view that is not asked for.
std::string tag_of(std::string_view id) { return fmt::format("app.orvane.browser:/tabs/{}#1", id); }

class BrowserTabs : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace("app.home", running("app.home"));
    }
    // Adds tabs without activating them or giving them a web view. The discard tests rely on the
    // list order, where an earlier tab counts as less recently used.
    void add_tabs(std::initializer_list<std::string> ids) {
        for (const auto& id : ids) services->tabs.push_back(browser_tab(id));
    }
    // With ready false the web view exists but gives no first-content signal, which sends a
    // presentation through all its readiness checks.
    void add_live(std::string_view id, bool ready = true) {
        services->webviews.insert(tag_of(id));
        if (ready) services->ready.insert(tag_of(id));
    }
    // Calls whose text starts with `prefix`.
    std::vector<std::string> calls_starting(std::string_view prefix) {
        // Taking empties the whole record, so calls with other prefixes are lost; a test that
        // needs several kinds must take once and filter the list itself. Matching from the start
        // keeps cover, the presentation, apart from lay_cover and lift_cover.
        auto calls = services->take();
        std::erase_if(calls, [&](const std::string& c) { return !c.starts_with(prefix); });
        return calls;
    }
};

// ---- the live-tab limit -----------------------------------------------------------

TEST(TabLimit, FollowsPhysicalMemoryInWholeGibibytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // The size is cut to whole gibibytes and then held between 4 and 16. So 7.9 GiB gives 7, and
    // one byte less than 5 GiB gives 4.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::uint32_t>> cases = {
        {std::nullopt, 8},          // the query failed
        {4 * kGiB, 4},              // below 5
        {5 * kGiB - 1, 4},          // the fraction is dropped
        {5 * kGiB, 5},              //
        {7 * kGiB + 9 * kGiB / 10, 7},
        {12 * kGiB, 12},            //
        {16 * kGiB, 16},            //
        {64 * kGiB, 16},            // never above 16
    };
    for (const auto& [bytes, limit] : cases) EXPECT_EQ(tab_limit_for_memory(bytes), limit) << bytes.value_or(0);

    // The memory of the machine running the test is not known here, so the check is for the range
    // and for a second query giving the same answer.
    const auto machine = live_browser_tab_limit();
    EXPECT_GE(machine, 4u);
    EXPECT_LE(machine, 16u);
    EXPECT_EQ(live_browser_tab_limit(), machine);
}

// ---- the discard pass ---------------------------------------------------------------

TEST_F(BrowserTabs, DiscardTakesTheLeastRecentlyActivatedTabsThatAreNotProtected) {
    // Fixes the limit, so the expected discards do not depend on the memory of the machine.
    set_live_browser_tab_limit_for_testing(4);
    add_tabs({"t1", "t2", "t3", "t4", "t5", "t6"});
    services->current_tab = "t2";
    set_presented_browser_tab("t3");

    // Six live, limit four: t2 (current), t3 (presented) and t6 (the caller's) are kept.
    discard_background_browser_tabs("t6");
    // Two tabs must go to get from six to four. From the oldest on, t1 goes, t2 and t3 are passed
    // over, t4 goes, and t5 stays because the limit is now met.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"discard t1", "discard t4"}));
    EXPECT_EQ(discarded_tab_ids(), (std::vector<std::string>{"t1", "t4"}));

    // A new tab: the least recent live one that is not protected goes.
    add_tabs({"t7"});
    discard_background_browser_tabs("t7");
    // Live are t2, t3, t5, t6 and t7, one too many. With t2, t3 and the caller's t7 protected, t5
    // is the oldest that may go.
    EXPECT_EQ(services->take(), std::vector<std::string>{"discard t5"});

    // Reactivating t1 restores it and makes it the most recent; the pass then takes t6.
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, nullptr);
    // The restored t1 counts as live again before the pass runs, which makes five with t2, t3, t6
    // and t7. t2 and t3 are still protected, so t6 goes.
    EXPECT_EQ(services->take(), (std::vector<std::string>{"restore_tab t1", "set_active t1", "discard t6"}));
    // Discarded tabs keep their places in this order; the activation moves just t1, to the end.
    EXPECT_EQ(tab_activation_order(), (std::vector<std::string>{"t2", "t3", "t4", "t5", "t6", "t7", "t1"}));
    EXPECT_EQ(discarded_tab_ids(), (std::vector<std::string>{"t4", "t5", "t6"}));

    // Closed tabs leave the bookkeeping at the next pass.
    std::erase_if(services->tabs, [](const BrowserTabChromeEntry& e) { return e.tab_id == "t4" || e.tab_id == "t7"; });
    // With t4 and t7 closed, t1, t2 and t3 are the live tabs, below the limit of four, so this
    // pass tidies the lists and discards nothing.
    discard_background_browser_tabs(std::nullopt);
    EXPECT_EQ(tab_activation_order(), (std::vector<std::string>{"t2", "t3", "t5", "t6", "t1"}));
    EXPECT_EQ(discarded_tab_ids(), (std::vector<std::string>{"t5", "t6"}));
    EXPECT_TRUE(services->take().empty());
}

TEST_F(BrowserTabs, ProtectedStandaloneAndActiveTabsAreNeverDiscarded) {
    set_live_browser_tab_limit_for_testing(4);
    add_tabs({"s1", "s2", "t1", "t2", "t3", "t4", "t5"});
    services->standalone = {"s1", "s2"};  // not counted against the limit
    services->current_tab = "t1";
    set_presented_browser_tab("t2");
    services->active_tab = "t3";  // the browser refuses to discard it

    // Without the standalone tabs, five are live against a limit of four. t1, t2 and the caller's
    // t5 are protected, so t3 is tried and refused. The pass does not take t4 in its place, and t3
    // is not recorded as discarded.
    discard_background_browser_tabs("t5");
    EXPECT_TRUE(services->take().empty());
    EXPECT_TRUE(discarded_tab_ids().empty());
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"WARN failed to discard background browser tab t3: cannot discard the active "
                                       "browser tab"});
    // Standalone tabs are left out of the activation order as well as out of the count.
    EXPECT_EQ(tab_activation_order(), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));

    // Over the limit with every live tab protected: nothing is discarded.
    set_live_browser_tab_limit_for_testing(1);
    services->active_tab.reset();
    // Index 5 is t4, after s1, s2, t1, t2 and t3. The three that remain are the current, the
    // presented and the caller's tab, so none may go although the limit is one.
    services->tabs.erase(services->tabs.begin() + 5, services->tabs.end());  // t1, t2, t3 remain
    discard_background_browser_tabs("t3");
    EXPECT_TRUE(services->take().empty());
}

// ---- reactivation ----------------------------------------------------------------------

TEST_F(BrowserTabs, FailedReactivationsReachTheCompletionAndStartNoPresentation) {
    add_tabs({"t1"});
    // The fake refuses any restore with this error, so the different text for the malformed id
    // shows that ids are checked before a restore is tried.
    services->restore_result = std::unexpected(ShellError::not_found("browser tab not found"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bad id!", "tab_id must be a valid runtime browser tab id"},
        {"gone", "browser tab not found"},
    };
    for (const auto& [id, text] : cases) {
        // Read before the call, because a failed activation must not disturb a presentation
        // already under way. The unchanged generation and the empty timer queue together show that
        // none was started.
        const auto generation = browser_presentation_generation();
        Completion done;
        reactivate_browser_tab("app.home", id, false, std::nullopt, done.callback());
        // Both failures reach the completion with the Platform error prefix, while the log line
        // carries the bare text.
        EXPECT_EQ(*done.got, "Platform error: " + text) << id;
        EXPECT_EQ(log_lines(), std::vector<std::string>{fmt::format("WARN failed to reactivate browser tab {}: {}", id, text)});
        EXPECT_EQ(browser_presentation_generation(), generation) << id;
        EXPECT_EQ(timer->pending(), 0u) << id;
    }
}

// ---- presentation -----------------------------------------------------------------------

TEST_F(BrowserTabs, ANewerPresentationSupersedesAWaitingOne) {
    add_tabs({"t1", "t2"});
    Completion first;
    Completion second;
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, first.callback());
    timer->advance(250ms);  // t1 has no web view yet: the task waits
    EXPECT_EQ(*first.got, "none");

    // t1 gets a web view too, so the older task could now succeed; it is the newer activation that
    // stops it.
    add_live("t1");
    add_live("t2");
    reactivate_browser_tab("app.home", "t2", false, std::nullopt, second.callback());
    timer->advance(1s);
    // A superseded presentation still completes, with an error, so its caller is not left waiting.
    EXPECT_EQ(*first.got, "Platform error: browser presentation was superseded");
    EXPECT_EQ(*second.got, "ok");
    EXPECT_EQ(calls_starting("cover"), std::vector<std::string>{"cover " + tag_of("t2")});
    EXPECT_EQ(presented_browser_tab_id(), "t2");
}

// Laying the first-frame cover waits for the display; a tab activated
// meanwhile is the one shown, and the cover laid for the older one goes.
TEST_F(BrowserTabs, ATabActivatedWhileTheCoverIsLaidSupersedesThePresentationThatLaysIt) {
    add_tabs({"t1", "t2"});
    add_live("t1", false);
    add_live("t2");
    Completion first;
    Completion second;
    // Activates t2 from inside the cover step of t1. The task for t1 therefore has to check that
    // it is still the newest after that step, not just before it, or it would go on to show t1.
    services->while_laying_cover = [&] {
        reactivate_browser_tab("app.home", "t2", false, std::nullopt, second.callback());
    };
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, first.callback());
    timer->advance(3s);
    EXPECT_EQ(*first.got, "Platform error: browser presentation was superseded");
    EXPECT_EQ(*second.got, "ok");
    const auto calls = services->take();
    const auto has = [&](const std::string& call) { return std::ranges::find(calls, call) != calls.end(); };
    EXPECT_TRUE(has("lift_cover"));
    EXPECT_TRUE(has("cover " + tag_of("t2")));
    EXPECT_FALSE(has("cover " + tag_of("t1")));
    EXPECT_EQ(presented_browser_tab_id(), "t2");
}

TEST_F(BrowserTabs, AWebViewThatNeverAppearsFailsAfterThirtyAttemptsAHundredMillisecondsApart) {
    add_tabs({"t1"});
    Completion done;
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, done.callback());
    // The first attempt runs at 0 ms and the thirtieth at 2900 ms, so 2899 ms is the last
    // millisecond without an outcome.
    timer->advance(2899ms);
    EXPECT_EQ(*done.got, "none");
    timer->advance(1ms);
    EXPECT_EQ(*done.got, "Platform error: browser WebView was not ready: t1");
    // The start, then 29 waits of 100 ms.
    std::vector<std::chrono::nanoseconds> expected{0ns};
    expected.insert(expected.end(), 29, 100ms);
    EXPECT_EQ(timer->delays, expected);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR failed to present browser tab t1: WebView not ready"});
    EXPECT_EQ(presented_browser_tab_id(), std::nullopt);
    EXPECT_EQ(timer->pending(), 0u);
}

TEST_F(BrowserTabs, AnEmptyDocumentIsPresentedAfterTheThirtiethCheckOverTheCurrentMain) {
    add_tabs({"t1"});
    add_live("t1", false);
    // The app shown in the main area when the tab goes over it; it has to be remembered as the
    // covered main.
    services->current_main = "app.mail";
    Completion done;
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, done.callback());
    // Checks run from 0 to 2800 ms, 29 in all with one script each. The thirtieth, at 2900 ms,
    // stops waiting and presents the tab anyway: an empty document costs a warning, while a
    // missing web view is a failure.
    timer->advance(2800ms);
    EXPECT_EQ(*done.got, "none");
    EXPECT_EQ(services->scripts.size(), 29u);
    timer->advance(100ms);
    EXPECT_EQ(*done.got, "ok");
    EXPECT_EQ(services->scripts.size(), 30u);
    EXPECT_EQ(services->scripts.front(), readiness_script(false));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"WARN browser tab t1 had no first-content signal before presentation"});
    EXPECT_EQ(presented_browser_tab_id(), "t1");
    EXPECT_EQ(covered_main_id(), "app.mail");
    // The tab's chrome record is published under its tag before the Cover presentation.
    EXPECT_TRUE(published_shell_window_record(tag_of("t1")).has_value());
    EXPECT_EQ(calls_starting("cover"), std::vector<std::string>{"cover " + tag_of("t1")});
    EXPECT_EQ(services->guarded, std::vector<std::string>{tag_of("t1")}) << "a fresh surface goes behind a cover";

    // Now the surface is known: the next presentation runs no script, waits
    // for nothing and needs no cover over its first frame.
    services->scripts.clear();
    Completion again;
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, again.callback());
    // No time is advanced, so an outcome at this point means that the presentation did not wait.
    timer->run_ready();
    EXPECT_EQ(*again.got, "ok");
    EXPECT_TRUE(services->scripts.empty());
    // The one entry is left from the first presentation, so no second guard was added.
    EXPECT_EQ(services->guarded.size(), 1u);
    EXPECT_TRUE(calls_starting("lay_cover").empty());
    // The covered main stays the first one through a chain of presentations.
    EXPECT_EQ(covered_main_id(), "app.mail");
}

// Once the tab is recorded as presented every layout draws its bar, also over
// the page the main area still shows: the cover has to be there first.
TEST_F(BrowserTabs, AFreshTabsCoverIsLaidBeforeTheTabIsRecordedAsPresentedAndGoesWhenNothingIsPresented) {
    // Ids of their own: the window host's records of a tag outlive a test.
    add_tabs({"f0", "f1", "f2"});
    add_live("f1");
    // The fake writes the tab presented at that moment into its lay_cover entry. Seeing f0 there
    // instead of f1 is what shows that the cover came before the record changed.
    set_presented_browser_tab("f0");
    // Keeps the cover calls in the order they were made, since the order of laying, presenting and
    // lifting is what the test compares.
    const auto cover_calls = [&] {
        auto calls = services->take();
        std::erase_if(calls, [](const std::string& c) {
            return !c.starts_with("lay_cover") && !c.starts_with("cover") && !c.starts_with("lift_cover") &&
                   !c.starts_with("guarded");
        });
        return calls;
    };
    Completion shown;
    reactivate_browser_tab("app.home", "f1", false, std::nullopt, shown.callback());
    timer->run_ready();
    EXPECT_EQ(*shown.got, "ok");
    EXPECT_EQ(cover_calls(), (std::vector<std::string>{"lay_cover f0", "cover " + tag_of("f1")}))
        << "laid while f0 was the presented tab and handed to the presentation, which lifts it";

    // A priming that fails (the owner has gone) lifts the cover itself.
    add_live("f2");
    // The web view of f2 is ready and its cover can be laid, so the missing owner is first met at
    // the priming step, after there is a cover to lift.
    services->apps.clear();
    Completion refused;
    reactivate_browser_tab("app.home", "f2", false, std::nullopt, refused.callback());
    timer->run_ready();
    EXPECT_EQ(*refused.got, "Platform error: failed to prime browser shell layout: f2");
    EXPECT_EQ(cover_calls(), (std::vector<std::string>{"lay_cover f1", "lift_cover"}));
    EXPECT_EQ(presented_browser_tab_id(), "f1");
}

TEST_F(BrowserTabs, OutcomesThatEndThePresentationEarly) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<std::string> target;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"tab closed while waiting", [&] { services->tabs.clear(); }, std::nullopt,
         "Asset not found: browser tab closed before presentation: t1"},
        {"owner gone before priming", [&] { services->apps.clear(); }, std::nullopt,
         "Platform error: failed to prime browser shell layout: t1"},
        {"unknown target surface", [&] { services->activate_ok = false; }, std::string("web"),
         "Invalid parameter: unknown declared browser surface: web"},
    };
    for (const auto& c : cases) {
        // Each case starts again from t0 presented over app.home, because the case before may have
        // removed the tabs or apps or refused the target.
        services->tabs = {browser_tab("t0"), browser_tab("t1")};
        services->apps = {{"app.home", running("app.home")}};
        services->activate_ok = true;
        set_presented_browser_tab("t0");
        set_covered_main_id("app.home");
        Completion done;
        reactivate_browser_tab("app.home", "t1", false, c.target, done.callback());
        // The change comes after the activation and before the first timer run, so the activation
        // succeeds and the waiting task is what meets the failure.
        c.arrange();
        add_live("t1");
        timer->run_ready();
        EXPECT_EQ(*done.got, c.outcome) << c.name;
        // What the main area showed before is recorded again.
        EXPECT_EQ(presented_browser_tab_id(), "t0") << c.name;
        EXPECT_EQ(covered_main_id(), "app.home") << c.name;
        // Runs tasks that are still queued, and the lines below empty the call and log records, so
        // nothing is left to show up in the next case.
        timer->advance(5s);
        (void)services->take();
        (void)log_lines();
    }
}

TEST_F(BrowserTabs, APresentationTheHostKeepsRefusingFailsAtTheThirtiethAttempt) {
    add_tabs({"t1"});
    add_live("t1");
    // The web view is ready here and the host refuses each presentation, so the retries come from
    // the last step rather than from waiting for content. The limit of thirty attempts is the
    // same.
    services->cover_result = std::unexpected(windows::WebViewError::web_view("no host"));
    Completion done;
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, done.callback());
    timer->advance(3s);
    EXPECT_EQ(*done.got, "Platform error: failed to present browser tab t1: WebView error: no host");
    EXPECT_EQ(calls_starting("cover").size(), 30u);
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"ERROR failed to present browser tab t1: WebView error: no host"});
    // Every failed attempt gave the slots back.
    EXPECT_EQ(presented_browser_tab_id(), std::nullopt);
    EXPECT_EQ(covered_main_id(), std::nullopt);
}

TEST_F(BrowserTabs, ACompletionNeverCalledIsReportedDropped) {
    add_tabs({"t1"});
    Completion done;
    reactivate_browser_tab("app.home", "t1", false, std::nullopt, done.callback());
    // The runtime and the fixture both hold the timer, so both references must go. The queued task
    // is then destroyed with it, and the completion it holds reports the drop.
    install_shell_timer(nullptr);
    timer.reset();  // the pending attempt goes with its timer
    EXPECT_EQ(*done.got, "Callback dropped");
}

// ---- the tab strip ------------------------------------------------------------------

TEST_F(BrowserTabs, SelectingCountsABrowserCloseSuppressionOnlyForAnotherTab) {
    add_tabs({"t1", "t2"});
    services->current_tab = "t1";
    // t1 is already the current tab, so no suppression is counted, yet the tab is still restored.
    select_browser_tab("app.home", "t1");
    EXPECT_FALSE(consume_browser_close_suppression());
    EXPECT_EQ(calls_starting("restore_tab"), std::vector<std::string>{"restore_tab t1"});

    select_browser_tab("app.home", "t2");
    EXPECT_EQ(calls_starting("restore_tab"), std::vector<std::string>{"restore_tab t2"});
    // One switch counts one suppression: the first call uses it up and the second finds none.
    EXPECT_TRUE(consume_browser_close_suppression());
    EXPECT_FALSE(consume_browser_close_suppression());

    // A tab closed meanwhile: the count is taken back and the owner laid out again.
    select_browser_tab("app.home", "gone");
    // The switch to the missing tab failed, so its count has to be undone; left in place, it would
    // still be waiting when an unrelated close is checked.
    EXPECT_FALSE(consume_browser_close_suppression());
    EXPECT_EQ(services->take(), std::vector<std::string>{"relayout app.home"});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN browser tab no longer exists: gone"});
}

TEST_F(BrowserTabs, OpeningAPageReusesTheTabThatShowsIt) {
    services->tabs = {browser_tab("t1", "orvane://history"), browser_tab("t2", "https://example.com/a/")};
    services->current_tab = "t1";
    struct Case {
        std::string url;
        std::vector<std::string> calls;
    };
    // Own pages match by name, whatever the query, a trailing slash or the case, and a query makes
    // the tab navigate before it is activated. For the web page a trailing slash makes no
    // difference, but /b is shown in no tab and so opens a new one.
    const std::vector<Case> cases = {
        {"orvane://history?q=x", {"navigate t1 orvane://history?q=x", "restore_tab t1", "set_active t1"}},
        {"orvane://history/", {"restore_tab t1", "set_active t1"}},
        {"ORVANE://History", {"restore_tab t1", "set_active t1"}},  // scheme and page name in any case
        {"https://example.com/a", {"restore_tab t2", "set_active t2"}},
        {"https://example.com/b",
         {"open_tab https://example.com/b app.home/1 -> tab-1", "restore_tab tab-1", "set_active tab-1"}},
    };
    for (const auto& c : cases) {
        open_browser_page("app.home", 1, c.url, false);
        EXPECT_EQ(services->take(), c.calls) << c.url;
    }
}

// The browser's native control authority for one test.
class WithBrowserAuthority : public BrowserTabs {
protected:
    // Before the other members: they may reach it until they are gone.
    browser::testing::TestBrowser browser_;
    void SetUp() override {
        BrowserTabs::SetUp();
        platform_ = std::make_shared<const ovapp::PlatformHandle>();
        // A fatal failure in SetUp keeps the test body from running, so a refused install is
        // reported here rather than as wrong call lists later.
        ASSERT_TRUE(browser::install_browser_native_control_authority(
            std::make_shared<const browser::NativeBrowserControlAuthority>(browser::NativeBrowserControlAuthority{platform_})));
    }
    void TearDown() override {
        BrowserTabs::TearDown();
    }
    // Kept as a member so that the handle lives through the whole test.
    std::shared_ptr<const ovapp::PlatformHandle> platform_;
};

TEST_F(WithBrowserAuthority, TheOpenFlagOpensThroughTheAuthorityForTheOwnersSession) {
    services->tabs = {browser_tab("t1", "orvane://history")};
    services->current_tab = "t1";
    struct Case {
        std::string url;
        bool native;
        bool browser_only;
        std::vector<std::string> calls;
    };
    // Without the flag the plain open_tab is used; with it the tab is opened for the session
    // app.home/7. Browser-only mode drops the owner, recorded as -/0. The history page is still
    // reused with the flag set, but through load_in_tab instead of navigate.
    const std::vector<Case> cases = {
        {"https://a.example/", false, false,
         {"open_tab https://a.example/ app.home/7 -> tab-1", "restore_tab tab-1", "set_active tab-1"}},
        {"https://b.example/", true, false,
         {"open_tab_for_owner https://b.example/ app.home/7 -> tab-2", "restore_tab tab-2", "set_active tab-2"}},
        {"https://c.example/", true, true,
         {"open_browser_only_tab https://c.example/ -/0 -> tab-3", "restore_tab tab-3", "set_active tab-3"}},
        {"orvane://history?q=x", true, false, {"load_in_tab t1 orvane://history?q=x", "restore_tab t1", "set_active t1"}},
    };
    for (const auto& c : cases) {
        // The mode stays as it was last set, so each case writes it, also when it is false;
        // otherwise the last case would run in browser-only mode.
        set_browser_only_mode(c.browser_only);
        open_browser_page("app.home", 7, c.url, c.native);
        EXPECT_EQ(services->take(), c.calls) << c.url;
    }
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(BrowserTabs, TheOpenFlagWithoutTheAuthorityOpensNothing) {
    // There is no fallback to the plain open_tab: with the flag set, a missing authority ends the
    // request with an error in the log.
    open_browser_page("app.home", 1, "https://a.example/", true);
    EXPECT_TRUE(services->take().empty());
    EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR failed to open browser page https://a.example/ for "
                                                    "app.home: native browser runtime authority is not initialized"});
}

TEST_F(WithBrowserAuthority, ANewTabOpensForTheOwnersSessionOrAsABrowserOnlyTab) {
    EXPECT_TRUE(open_new_browser_tab("app.home", 7));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_tab_for_owner orvane://newtab app.home/7 -> tab-1",
                                                          "restore_tab tab-1", "set_active tab-1"}));
    // The arguments stay the same, so the mode alone makes the tab open without an owner.
    set_browser_only_mode(true);
    EXPECT_TRUE(open_new_browser_tab("app.home", 7));
    EXPECT_EQ(services->take(), (std::vector<std::string>{"open_browser_only_tab orvane://newtab -/0 -> tab-2",
                                                          "restore_tab tab-2", "set_active tab-2"}));
}

TEST_F(BrowserTabs, NavigationCommandsLogTheBrowsersFailure) {
    // The three commands share one signature and return nothing, so the log is where their failure
    // can be seen.
    const std::vector<std::pair<void (*)(std::string_view), std::string>> cases = {
        {browser_tab_back, "back"}, {browser_tab_forward, "forward"}, {browser_tab_reload, "reload"}};
    for (const auto& [command, word] : cases) {
        command("t1");
        EXPECT_EQ(log_lines(),
                  std::vector<std::string>{fmt::format("WARN browser {} failed for tab t1: browser is not available", word)});
    }
}

TEST_F(BrowserTabs, ANewTabNeedsTheBrowserAuthority) {
    // The error comes back as a value here, so reporting it is up to the caller, whereas
    // open_browser_page writes its own log line.
    EXPECT_EQ(open_new_browser_tab("app.home", 1),
              std::unexpected(ShellError::unavailable("native browser runtime authority is not initialized")));
    EXPECT_TRUE(services->take().empty());
}

TEST_F(BrowserTabs, TheWindowOfATabIsTheOneThatShowsItsWebView) {
    add_tabs({"t1"});
    (void)windows::testing::fake_backend().take_calls();
    EXPECT_EQ(browser_tab_host_window("t1"), windows::WindowHandle{7});
    EXPECT_EQ(windows::testing::fake_backend().take_calls(),
              std::vector<std::string>{"surface_window_info " + tag_of("t1")});
    // An unknown tab gives no window, and the empty call list below shows that the backend is not
    // even asked about it.
    EXPECT_EQ(browser_tab_host_window("gone"), std::nullopt);
    EXPECT_TRUE(windows::testing::fake_backend().take_calls().empty());
}

TEST_F(BrowserTabs, TheTabSwitcherOpensOnlyOverAVisibleWindowThatIsNotMinimised) {
    // Window 7 is the one the fake reports as shown. A missing handle has to count as unusable
    // too, not as an error.
    services->shown_windows = {windows::WindowHandle{7}};
    EXPECT_TRUE(window_usable_for_tab_switcher(windows::WindowHandle{7}));
    EXPECT_FALSE(window_usable_for_tab_switcher(windows::WindowHandle{8}));
    EXPECT_FALSE(window_usable_for_tab_switcher(std::nullopt));
}

TEST_F(BrowserTabs, APinnedAsideIsPromotedUnderTheSurfaceItIsShownIn) {
    struct Case {
        std::optional<std::string> current;
        std::optional<std::string> pinned;
        std::string promoted;
    };
    // The name is taken from the surface on screen, then from the pinned surface, then from the
    // app id itself. In the first case both surfaces are set and s-shown wins over s-pin.
    const std::vector<Case> cases = {
        {"s-shown", "s-pin", "promote app.mail s-shown"},
        {std::nullopt, "s-pin", "promote app.mail s-pin"},
        {std::nullopt, std::nullopt, "promote app.mail app.mail"},
    };
    for (const auto& c : cases) {
        auto app = running("app.mail");
        app.placement = 1;
        app.current_surface_id = c.current;
        // Replaces the app entry, and the pins are cleared next, because both would otherwise
        // carry over from the case before.
        services->apps.insert_or_assign("app.mail", app);
        services->pinned_surfaces.clear();
        if (c.pinned) services->pinned_surfaces["app.mail"] = *c.pinned;
        activate_pinned_ovapp("app.mail");
        // Promotion refused: the aside is closed; the app still runs.
        EXPECT_EQ(services->take(), (std::vector<std::string>{c.promoted, "close_aside app.mail"}));
        EXPECT_EQ(log_lines(), std::vector<std::string>{"WARN failed to close pinned ovapp aside before promotion: app.mail"});
    }
    // Closing the aside now ends the app, so it can be opened afresh from its pin instead of
    // ending in the warning. The app left by the last case has no surface of its own, so the
    // promotion uses the app id.
    services->aside_close_ends_app = true;
    activate_pinned_ovapp("app.mail");
    EXPECT_EQ(services->take(),
              (std::vector<std::string>{"promote app.mail app.mail", "close_aside app.mail", "open_pinned app.mail"}));
}

}  // namespace
}  // namespace orvane::shell::runtime::test
