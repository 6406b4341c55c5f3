// Reloading every tab after a user-agent change, and the wait for a side-panel
// page's tab, over a fake tab table and a clock the test moves.
#include "orvane/control_runtime/browser_routines.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::control_runtime {
namespace {

using namespace std::chrono_literals;

// Both not-found kinds, t3 and t4, are left out of the error, while the two Other failures are
// joined as "id: message" with "; " between them.
TEST(ReloadAllBrowserTabs, SkipsTabsThatWentAwayAndReportsEveryOtherFailureInTabOrder) {
    const std::map<std::string, std::expected<void, TabReloadError>> outcomes = {
        {"t1", {}},
        {"t2", std::unexpected(TabReloadError{TabReloadFailure::Other, "browser tab generation is stale: t2"})},
        {"t3", std::unexpected(TabReloadError{TabReloadFailure::TabNotFound, "browser tab not found: t3"})},
        {"t4", std::unexpected(TabReloadError{TabReloadFailure::TabWebViewNotFound, "browser tab webview not found: t4"})},
        {"t5", std::unexpected(TabReloadError{TabReloadFailure::Other, "native input error: gone"})},
    };
    std::vector<std::string> reloaded;
    auto reload = [&](const std::string& id) {
        reloaded.push_back(id);
        // The at call throws for an id outside the table, so a reload of an unlisted tab cannot
        // pass unnoticed.
        return outcomes.at(id);
    };
    auto all = reload_all_browser_tabs([] { return std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}; }, reload);
    ASSERT_FALSE(all);
    EXPECT_EQ(to_string(all.error()),
              "failed to reload browser tabs: t2: browser tab generation is stale: t2; t5: native input error: gone");
    EXPECT_EQ(reloaded, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"})) << "the loop goes on after a failure";

    // A tab that closed between the listing and its reload is no failure.
    EXPECT_TRUE(reload_all_browser_tabs([] { return std::vector<std::string>{"t1", "t3"}; }, reload));
}

// Stands in for the tab table and the clock together. start must be declared before now, whose
// initializer reads it; run_wait, not find, moves now.
struct FakeTabs {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point now = start;
    // The tab appears once this much of the clock has passed; never when none.
    std::optional<std::chrono::milliseconds> appears_after;
    std::vector<std::string> existing;
    int looks = 0;

    std::vector<std::string> find(const std::string&) {
        ++looks;
        auto out = existing;
        // The new tab goes in front and the existing ones stay listed, so the wait has to tell
        // them apart by id.
        if (appears_after && now - start >= *appears_after) out.insert(out.begin(), "new-tab");
        return out;
    }
};

std::expected<std::string, MethodError> run_wait(FakeTabs& tabs, SidePanelTabWait wait) {
    // Each look moves the clock on by one look's interval.
    StepClock clock = [&tabs] { return tabs.now; };
    // The table is read before the clock moves, so look n sees (n - 1) x 100 ms: the first look is
    // at 0 and the second at 100 ms.
    FindTabsByUrl find = [&tabs](const std::string& url) {
        auto out = tabs.find(url);
        tabs.now += 100ms;
        return out;
    };
    return block_on_current_thread<std::string>([&] { return wait_for_side_panel_tab(std::move(wait), find, clock); });
}

TEST(SidePanelTabWait, FindsANewTabAtTheNextLookTakesAnExistingOneOnlyWhenAskedAndGivesUpAfterTenSeconds) {
    {
        FakeTabs tabs;
        tabs.existing = {"old-tab"};
        tabs.appears_after = 3s;
        auto found = run_wait(tabs, {"https://example.test/", {"old-tab"}, false});
        ASSERT_TRUE(found) << to_string(found.error());
        EXPECT_EQ(*found, "new-tab");
        // Look 31 is at 30 x 100 ms = 3 s. The thirty before it saw only old-tab, which the wait
        // was told to pass over.
        EXPECT_EQ(tabs.looks, 31) << "found at the first look at or after 3 s";
    }
    {
        FakeTabs tabs;
        tabs.existing = {"old-tab"};
        // With the flag set and no ids to pass over, the tab already there is taken without
        // waiting.
        auto found = run_wait(tabs, {"https://example.test/", {}, true});
        ASSERT_TRUE(found) << to_string(found.error());
        EXPECT_EQ(*found, "old-tab");
        EXPECT_EQ(tabs.looks, 1);
    }
    {
        FakeTabs tabs;
        tabs.existing = {"old-tab"};
        auto found = run_wait(tabs, {"https://example.test/", {"old-tab"}, false});
        ASSERT_FALSE(found);
        EXPECT_EQ(to_string(found.error()), "the side-panel page opened but its browser tab did not appear within 10s");
        // appears_after is unset, so no new tab ever comes. The clock stops at exactly 10 s, which
        // is 100 looks of 100 ms each.
        EXPECT_EQ(tabs.now - tabs.start, 10s);
    }
}

TEST(OwnerOpenWait, GoesOnOnceTheOpenEndsAtOnceWhenNoneIsUnderWayAndGivesUpAfterTenSeconds) {
    // Each look moves the clock on by a second.
    struct Case {
        const char* name;
        int opening_looks;  // looks that still find the open under way
        bool ended;
        int looks;
    };
    // With opening_looks at 3, looks 0, 1 and 2 still report an open and the fourth call ends the
    // wait. The 1000 only has to exceed the ten looks that fit into 10 s.
    const Case cases[] = {
        {"no open under way", 0, true, 1},
        {"the open ends after a few looks", 3, true, 4},
        {"the open never ends", 1000, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto now = std::chrono::steady_clock::now();
        int looks = 0;
        auto opening = [&] {
            // The clock moves before the answer is given, so the tenth look already reads 10 s and
            // is the last.
            now += 1s;
            return looks++ < c.opening_looks;
        };
        auto ended = block_on_current_thread<bool>([&]() -> asio::awaitable<std::expected<bool, MethodError>> {
            co_return co_await wait_for_owner_open(opening, [&] { return now; });
        });
        // Giving up is a false value here, not an error: this line checks that the step itself
        // succeeded, and the next one checks its answer.
        ASSERT_TRUE(ended) << to_string(ended.error());
        EXPECT_EQ(*ended, c.ended);
        EXPECT_EQ(looks, c.looks);
    }
}

}  // namespace
}  // namespace orvane::control_runtime
